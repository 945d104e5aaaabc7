#!/bin/sh
# Draws steel_texture.jpg, the steel theme's 350 x 350 panel background: grey noise smeared sideways by a motion
# blur reads as brushed metal. The fixed seed makes the same picture every time. Needs ImageMagick.
set -eu
cd "$(dirname "$0")"
convert -seed 7 -size 350x350 xc:'#b4b8bd' \
    -attenuate 1.4 +noise Gaussian \
    -virtual-pixel tile -motion-blur 0x24+0 \
    -colorspace Gray -level 20%,80% -fill "#a8afb8" -colorize 40% -type TrueColor \
    -strip -sampling-factor 4:2:0 -quality 82 steel_texture.jpg

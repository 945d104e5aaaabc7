#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kelm::audio
{
/** The shape of a spectral selection: polygons over the time-frequency plane of a clip
    (x = time in samples at the clip's rate, y = frequency in hertz) plus a bounding box
    kept alongside for cheap range queries.

    Rings follow the polygon library's defaults once closed: outer rings clockwise and
    inner rings (holes) counter-clockwise with time growing to the right and frequency
    upwards, each ring closed by repeating its first point. While the last polygon is
    being drawn (between beginPolygon and correctOrientation) its outer ring is open and
    may have any orientation.

    The box covers every vertex placed by beginPolygon, addVertex and makeHarmonic and is
    never recomputed from the polygons; an empty box has its minimum above its maximum.

    A value type: copies are deep and independent. No member takes a lock; the owner
    serialises access. Only unite allocates more than a ring's growth. */
class TimeFrequencyGeometry
{
public:
    /** x = time in samples, y = frequency in hertz. */
    struct Point
    {
        double x = 0.0;
        double y = 0.0;
        friend bool operator==(const Point&, const Point&) = default;
    };
    using Ring = std::vector<Point>;
    struct Polygon
    {
        Ring outer;
        std::vector<Ring> inners;
    };
    using MultiPolygon = std::vector<Polygon>;

    /** One step of an outline: move to, line to or close figure. A close command carries
        time 0 and frequency 0. */
    struct PathCommand
    {
        static constexpr std::int32_t moveTo = 0;
        static constexpr std::int32_t lineTo = 1;
        static constexpr std::int32_t closeFigure = 2;

        std::int32_t type = moveTo;
        std::int64_t time = 0;
        float frequency = 0.0f;
        friend bool operator==(const PathCommand&, const PathCommand&) = default;
    };

    /** The empty state: closed, no polygons, box from the largest to the lowest value. */
    TimeFrequencyGeometry();

    /** True when there are no polygons (the box is not consulted). */
    bool isEmpty() const { return polygons.empty(); }

    /** False while the last polygon is still being drawn. */
    bool isClosed() const { return closed; }

    /** (minTime, maxTime) in samples. */
    std::pair<std::int64_t, std::int64_t> getTimeRange() const { return {minTime, maxTime}; }

    /** (minFrequency, maxFrequency) in hertz. */
    std::pair<float, float> getFrequencyRange() const { return {minFrequency, maxFrequency}; }

    const MultiPolygon& getPolygons() const { return polygons; }

    /** Grows the box to include the point. Constant time. */
    void extendBounds(std::int64_t time, float frequency);

    /** Starts a new, open polygon at the point and marks the geometry as being drawn. */
    void beginPolygon(std::int64_t time, float frequency);

    /** Appends the point to the outer ring of the last polygon unless it repeats that
        ring's last point exactly; the box grows in either case. Constant time, allocates
        only when the ring's storage grows. Throws std::logic_error when no polygon has been
        begun (a caller error), changing nothing. */
    void addVertex(std::int64_t time, float frequency);

    /** Closes every ring and gives outer rings clockwise and inner rings counter-clockwise
        orientation (rings of fewer than four points keep theirs); marks the geometry closed. */
    void correctOrientation();

    /** This geometry becomes the union of itself and other (which may be this geometry);
        the box becomes the union of both boxes; the closed flag does not change.
        Rings that cross themselves (a freehand lasso) are first split at their crossings
        into simple loops, so the region they enclose is kept rather than dropped by the
        polygon library. Throws std::runtime_error (text beginning
        "TimeFrequencyGeometry::unite: ") when no valid union can be formed; the geometry is
        then unchanged. Allocates; message thread or worker, not the audio thread.

        When this geometry is closed and holds only the result of earlier unions, the
        polygons whose boxes stay clear of other's are kept as they are (ahead of the rest)
        and only the others are united, so a small stroke added to a large selection costs
        about as much as the polygons it meets. */
    void unite(const TimeFrequencyGeometry& other);

    /** The region of harmonic number `factor` when this geometry marks the fundamental:
        at every time the band's centre c moves to c x factor while its width stays the
        same. The result is closed, with a box recomputed from its vertices. */
    TimeFrequencyGeometry makeHarmonic(float factor) const;

    /** The outline as path commands: per polygon a move-to, line-tos and a close command
        followed by its holes; the open polygon being drawn ends without a close command and
        without holes. Times are rounded half away from zero (saturating at the int64 range). */
    std::vector<PathCommand> makePath() const;

private:
    bool closed = true;
    // True while the polygons are a checked union result (or there are none): valid, or
    // valid but for touching holes, closed and oriented. Drawing clears it.
    bool settled = true;
    float minFrequency;
    float maxFrequency;
    std::int64_t minTime;
    std::int64_t maxTime;
    MultiPolygon polygons;
};
} // namespace kelm::audio

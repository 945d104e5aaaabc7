#pragma once

namespace kelm::audio
{
class AudioClip;
}

namespace kelm::editing
{
/** The messages (untranslated) of a task whose clip refuses to begin (beginChange) or end (endChange) its change. */
inline constexpr const char* beginChangeFailure = "Unable to set the commit lock on clip content";
inline constexpr const char* endChangeFailure = "Unable to commit changes to target";

/** Guards a change a task has begun on a clip (beginChange returned true): end() closes it and gives
    endChange's answer; if the guard is left without end() (an exception unwinds), the destructor closes the
    change so the clip's change lock is not held for good. A listener that throws from that late endChange is
    ignored: the exception already unwinding is the one reported. Lives on the thread that began the change;
    not copyable. */
class OpenChange
{
public:
    explicit OpenChange(audio::AudioClip& changed) noexcept : clip(changed) {}
    ~OpenChange();
    OpenChange(const OpenChange&) = delete;
    OpenChange& operator=(const OpenChange&) = delete;

    /** Closes the change; false when endChange refused. Call it once. */
    bool end();

private:
    audio::AudioClip& clip;
    bool open = true;
};
} // namespace kelm::editing

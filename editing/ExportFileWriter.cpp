/*
 * Puts an export at its destination in one step at the end. create opens the encoder on a
 * temporary file beside the destination, write passes blocks to it, and then commit finishes and
 * renames the file or discard removes it. The encoder pointer carries the state: once it is
 * released, write, commit and discard do nothing more. completeExport and abandonExport let a task
 * end a writer without knowing its type.
 */
#include "editing/ExportFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdio.h>
#include <system_error>
#include <unistd.h>

namespace kelm::editing
{
namespace
{
/** A name in the destination's folder that no other export picks: hidden, with a random part. */
std::string makeTemporaryPath(const std::string& destinationPath)
{
    const std::filesystem::path destination(destinationPath);
    std::random_device random;
    char suffix[32];
    // The suffix takes 21 characters, a dot, 16 hex digits and ".tmp", so it fits the buffer with
    // its terminator.
    std::snprintf(suffix, sizeof suffix, ".%08x%08x.tmp", random(), random());
    // "/music/take.wav" becomes "/music/.take.wav.", 16 hex digits and ".tmp". Staying in the same
    // folder matters because a rename cannot cross file systems.
    return (destination.parent_path() / ("." + destination.filename().string() + suffix)).string();
}

/** Moves from over to, failing with EEXIST when something is at to: one step where the file system offers it,
    else a hard link (which never replaces) and the removal of the old name. */
int renameNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one operation, so no file can appear at the destination in
    // between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two codes mean the kernel or file system lacks the flag; another code, EEXIST
    // included, is the real answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}
} // namespace

ExportFileWriter::ExportFileWriter(std::shared_ptr<files::BaseAudioEncoder> fileEncoder, std::string destination,
                                   std::string temporary)
    : encoder(std::move(fileEncoder)), destinationPath(std::move(destination)), temporaryPath(std::move(temporary))
{
}

std::shared_ptr<ExportFileWriter> ExportFileWriter::create(std::shared_ptr<files::BaseAudioEncoder> encoder,
                                                           const std::string& destinationPath,
                                                           const audio::AudioFormat& format)
{
    if (!encoder || destinationPath.empty())
        return nullptr;
    const std::string temporaryPath = makeTemporaryPath(destinationPath);
    if (!encoder->openFile(temporaryPath, format))
    {
        // Drops this reference before the file's name is removed.
        encoder.reset();
        std::error_code ignored;
        std::filesystem::remove(temporaryPath, ignored);
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<ExportFileWriter>(new ExportFileWriter(std::move(encoder), destinationPath, temporaryPath));
}

ExportFileWriter::~ExportFileWriter()
{
    discard();
}

void ExportFileWriter::discard() noexcept
{
    // A failed commit has also released the encoder and removed the file itself.
    if (committed || !encoder)
        return;
    // Releasing it unfinished still lets the encoder write its closing chunks; the file goes right after.
    encoder.reset();
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
}

void ExportFileWriter::noteSystemFailure(int error)
{
    // The first failure is the cause; what follows (a finish after a failed write) only repeats it.
    if (failureReason.empty() && error != 0)
        failureReason = std::error_code(error, std::generic_category()).message();
}

int ExportFileWriter::write(const audio::Signal32& block)
{
    if (!encoder)
        return 0;
    // Cleared so that a code left by an earlier call is not taken for the reason of this failure.
    errno = 0;
    const int written = encoder->write(block);
    if (written != block.getNumFrames())
        noteSystemFailure(errno);
    return written;
}

bool ExportFileWriter::commit()
{
    if (committed || !encoder)
        return false;
    errno = 0;
    const bool finished = encoder->finish();
    // errno is read before the encoder is released, since its destructor may change it.
    noteSystemFailure(finished ? 0 : errno);
    // Released on both outcomes, before the file is renamed or removed; from here write returns 0.
    encoder.reset();
    std::error_code error;
    if (!finished)
    {
        std::fprintf(stderr, "Export: %s was not finished completely; %s is left as it was\n", temporaryPath.c_str(),
                     destinationPath.c_str());
        std::filesystem::remove(temporaryPath, error);
        return false;
    }
    if (noReplace)
    {
        const int failure = renameNoReplace(temporaryPath, destinationPath);
        if (failure != 0)
        {
            // Lets the caller tell an occupied destination from other failures, as ExportAudioTask
            // does for its message.
            foundExisting = failure == EEXIST;
            error = std::error_code(failure, std::generic_category());
        }
    }
    else
        std::filesystem::rename(temporaryPath, destinationPath, error);
    if (error)
    {
        std::fprintf(stderr, "Export: cannot rename %s to %s: %s\n", temporaryPath.c_str(), destinationPath.c_str(),
                     error.message().c_str());
        // Must come before the removal, which overwrites error with its own result.
        noteSystemFailure(error.value());
        std::filesystem::remove(temporaryPath, error);
        return false;
    }
    committed = true;
    return true;
}

bool completeExport(audio::BaseAudioWriter& encoder)
{
    if (auto* file = dynamic_cast<ExportFileWriter*>(&encoder))
        return file->commit();
    // A bare encoder has no temporary file to rename, so its finish alone decides the result.
    if (auto* fileEncoder = dynamic_cast<files::BaseAudioEncoder*>(&encoder))
        return fileEncoder->finish();
    return true;
}

void abandonExport(audio::BaseAudioWriter& encoder) noexcept
{
    // Harmless after a commit or an earlier discard, so ExportEndGuard can call it on every way
    // out of run.
    if (auto* file = dynamic_cast<ExportFileWriter*>(&encoder))
        file->discard();
}
} // namespace kelm::editing

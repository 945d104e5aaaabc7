#pragma once

#include <exception>
#include <string>

namespace kelm
{
/** The text a user is shown for an exception that ends a task, in English (callers translate it where they can).
    An exception's own text is kept, except where it is no message but a type name: running out of memory
    (std::bad_alloc, and std::length_error, which containers throw for a size beyond their limit) reads "There is
    not enough memory to complete the operation."; the other language-support exceptions (bad cast, bad function
    call, bad optional or variant access, bad weak pointer) and an empty text read "The task failed with an
    unknown error.". Allocates; any thread. */
std::string describeTaskFailure(const std::exception& error);
} // namespace kelm

/*
 * Checks the text a user gets when a task ends with an exception. Each table row throws an
 * exception, textOf catches it and passes it to describeTaskFailure, and the result is compared
 * with the expected sentence. Memory failures share one text, exceptions that offer only a type
 * name or an empty text get a general one, and a message of the program's own passes unchanged.
 * The last test follows the same text from a throwing task through execute to the listener.
 */
#include "core/ExceptionText.h"

#include "core/BaseTask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace exceptiontexttest
{

namespace
{
using kelm::describeTaskFailure;

// The texts are compared whole, so a change of wording has to be made here as well.
constexpr const char* memoryText = "There is not enough memory to complete the operation.";
constexpr const char* unknownText = "The task failed with an unknown error.";

struct FailureRow
{
    // Becomes the suffix of the test name, so it must be unique and hold only letters and digits.
    const char* what;
    std::function<void()> raise;
    std::string expected;
};

class ExceptionTextTest : public testing::TestWithParam<FailureRow>
{
};

// Catches by reference to the base class, which keeps the dynamic type for describeTaskFailure to
// examine. If raise returns normally, the result matches no expected text and the row fails.
std::string textOf(const std::function<void()>& raise)
{
    try
    {
        raise();
    }
    catch (const std::exception& error)
    {
        return describeTaskFailure(error);
    }
    return "nothing thrown";
}

// A task that ran out of memory used to show the user "std::bad_alloc": a type name, never a message.
TEST_P(ExceptionTextTest, TypeNamesNeverReachTheUser)
{
    EXPECT_EQ(textOf(GetParam().raise), GetParam().expected);
}

// Reserving more than max_size throws std::length_error before allocating, and it counts as a lack
// of memory. The variant holds a float, so asking it for an int throws.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExceptionTextTest,
    testing::Values(FailureRow{"badAlloc", [] { throw std::bad_alloc(); }, memoryText},
                    FailureRow{"badArrayNewLength", [] { throw std::bad_array_new_length(); }, memoryText},
                    FailureRow{"lengthError",
                               [] { std::vector<double>().reserve(std::vector<double>().max_size() + 1); }, memoryText},
                    FailureRow{"badCast", [] { throw std::bad_cast(); }, unknownText},
                    FailureRow{"badFunctionCall", [] { std::function<void()>()(); }, unknownText},
                    FailureRow{"badOptionalAccess", [] { static_cast<void>(std::optional<int>().value()); },
                               unknownText},
                    FailureRow{"badVariantAccess",
                               [] { static_cast<void>(std::get<int>(std::variant<int, float>(1.0f))); }, unknownText},
                    FailureRow{"emptyText", [] { throw std::runtime_error(""); }, unknownText},
                    FailureRow{"ownMessage", [] { throw std::runtime_error("IPP exception: Null pointer error"); },
                               "IPP exception: Null pointer error"}),
    [](const testing::TestParamInfo<FailureRow>& row) { return std::string(row.param.what); });

class OutOfMemoryTask : public kelm::BaseTask
{
public:
    void run() override
    {
        notifyStarted("Importing");
        throw std::bad_alloc();
    }
};

struct AbortListener : kelm::BaseTask::Listener
{
    // The initial text differs from an empty message, so a missing callback can be told from an
    // abort without text.
    std::string message = "none";
    void taskAborted(kelm::BaseTask*, const std::string& text) override { message = text; }
};

TEST(ExceptionTextTest, ATaskThatRunsOutOfMemoryAbortsWithAMessage)
{
    AbortListener listener;
    OutOfMemoryTask task;
    task.addListener(&listener);
    // The exception must not leave execute, and the listener has to be told before it returns,
    // because the message is read straight afterwards.
    task.execute();
    EXPECT_EQ(listener.message, memoryText);
}
} // namespace
} // namespace exceptiontexttest

/*
 * Gives recorder jobs their shared state by copying both texts into the task.
 */
#include "cd/BaseIMAPITask.h"

namespace kelm::cd
{
BaseIMAPITask::BaseIMAPITask(const std::string& client, const std::string& recorder)
    : BaseTask(nullptr), recorderId(recorder), clientName(client)
{
}

BaseIMAPITask::~BaseIMAPITask() = default;
} // namespace kelm::cd

#pragma once

#include "core/BaseTask.h"

#include <string>

namespace kelm::cd
{
/** A job for one disc recorder: the recorder's id (its libburn address) and the name of the client that asked for
    it. Runs once on the recorder's worker thread (BaseTask's protocol). */
class BaseIMAPITask : public BaseTask
{
public:
    /** No first listener; stores both texts (UTF-8). */
    BaseIMAPITask(const std::string& clientName, const std::string& recorderId);
    ~BaseIMAPITask() override;

    void run() override = 0;

    const std::string& getRecorderId() const noexcept { return recorderId; }
    const std::string& getClientName() const noexcept { return clientName; }

protected:
    std::string recorderId;
    std::string clientName;
};
} // namespace kelm::cd

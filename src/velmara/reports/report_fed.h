#pragma once

// The periodic federal-report trigger: posts the creation of a federal
// report on the newest score of the periodic scoring task to the scheduler

#include "tasks/base_task.h"

#include "shared/qt/communication/message.h"

#include <functional>

namespace task {

class ReportFed : public BaseTaskThread
{
public:
    using Post = std::function<void(const communication::Message::Ptr&)>;

    ReportFed(const QUuidEx& id, const QUuidEx& userId);

    // Where the command goes, the scheduler's queue by default; before the
    // start only
    void setPost(const Post& post) { _post = post; }

protected:
    void run() override;

private:
    void fail(RetInfo::Error, const QString& event);

private:
    Post _post;
};

} // namespace task

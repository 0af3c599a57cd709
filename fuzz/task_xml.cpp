// Task files in any encoding.

#include "FuzzCheck.h"
#include "platform/offline/TaskXml.h"
#include "text/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvane;
    const auto bytes = fuzz::as_text(data, size);
    FUZZ_CHECK(text::is_valid(tasks::decode_task_text(bytes)));
    const auto task = tasks::parse(bytes, "Name", "\\Folder\\");
    if (!task) return 0;
    FUZZ_CHECK(task->name == "Name" && task->path == "\\Folder\\");
    FUZZ_CHECK(task->state == "Ready" || task->state == "Disabled");
    for (const auto& action : task->actions) {
        FUZZ_CHECK(text::is_valid(action.execute) && text::is_valid(action.arguments));
        if (!action.is_exec) FUZZ_CHECK(action.execute.empty() && action.arguments.empty());
    }
    return 0;
}

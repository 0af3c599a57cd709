// Whether a scheduled task is registered, asked of the Task Scheduler
// itself: schtasks gives the same exit code for "no such task" as for
// "access denied", and the task folder cannot be listed without rights, so
// only the scheduler's own answer tells a task that is gone from one that
// could not be removed.

#include "platform/win32/Wide.h"
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>

namespace orvane {
namespace {

template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
};

struct Bstr {
    explicit Bstr(const std::wstring& s) : b(SysAllocString(s.c_str())) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

}  // namespace

std::optional<bool> Win32Platform::scheduled_task_exists(const std::string& full_name) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::optional<bool> out;
    {
        Released<ITaskService> service;
        if (SUCCEEDED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                       reinterpret_cast<void**>(&service.p)))) {
            VARIANT none;
            VariantInit(&none);
            Released<ITaskFolder> root;
            const Bstr root_path(L"\\");
            if (SUCCEEDED(service.p->Connect(none, none, none, none)) &&
                SUCCEEDED(service.p->GetFolder(root_path.b, &root.p))) {
                std::wstring name = win32::wide(full_name);
                if (name.empty() || name.front() != L'\\') name.insert(name.begin(), L'\\');
                const Bstr task_path(name);
                Released<IRegisteredTask> task;
                const HRESULT hr = root.p->GetTask(task_path.b, &task.p);
                if (SUCCEEDED(hr))
                    out = true;
                else if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
                         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
                    out = false;
            }
        }
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return out;
}

}  // namespace orvane

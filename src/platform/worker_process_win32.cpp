// The long-lived workers' Windows side: a loopback port chosen free for each worker, which
// listens on it itself, and each worker in a job object killed when its last handle closes.
#include "platform/worker_process.h"

#include "platform/net.h"
#include "platform/process_system.h"
#include "platform/wide_text_win32.h"

#include <winsock2.h>

// After winsock2.h: alone it would bring in the old winsock.h.
#include <windows.h>
#include <ws2tcpip.h>

#include <utility>

namespace tolvex::platform {

namespace {

// A loopback port nobody listens on at this moment: the system's choice for a socket bound to
// port 0, released again for the worker to take. 0 when none could be had.
int freeLoopbackPort() {
    // The pool's thread may come here before the server has opened its listener, and a socket
    // made before the socket layer starts fails: every worker would then fail to start, and the
    // pool would stand aside for the whole run.
    startSocketLayer();
    SOCKET probe = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (probe == INVALID_SOCKET) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::closesocket(probe);
    return port;
}

void closeHandle(std::intptr_t& number) {
    if (number != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(number));
        number = -1;
    }
}

}  // namespace

std::optional<std::string> makeWorkerFolder() {
    return std::string();
}

void removeWorkerFolder(const std::string&) {}

std::optional<WorkerEndpoint> openWorkerEndpoint(const std::string&, int) {
    return WorkerEndpoint{};
}

void closeWorkerEndpoint(const WorkerEndpoint&) {}

std::vector<std::string> workerListenArguments(const WorkerEndpoint& endpoint) {
    return {"-b", "127.0.0.1:" + std::to_string(endpoint.port)};
}

Socket connectToWorker(const WorkerEndpoint& endpoint, std::int64_t timeoutMilliseconds) {
    return connectLoopbackPort(endpoint.port, timeoutMilliseconds);
}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment,
                                                    WorkerEndpoint& endpoint) {
    std::unique_ptr<WorkerProcess> worker(new WorkerProcess);
    worker->m_record = std::make_unique<RecordedRun>();
    endpoint.port = freeLoopbackPort();
    if (arguments.empty() || endpoint.port == 0 || !worker->m_record->reserved()) {
        return nullptr;
    }
    std::vector<std::string> command = arguments;
    for (std::string& argument : workerListenArguments(endpoint)) {
        command.push_back(std::move(argument));
    }
    std::wstring commandLine = displayWide(windowsCommandLine(command));
    const std::optional<std::wstring> application = widePath(command[0]);
    std::wstring block = wideEnvironmentBlock(os::environmentWithSystemEntries(environment));

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nullDevice =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Killing the job kills every process the worker started; closing its last handle too, which
    // the system does when this process ends however it ends.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jobLimits{};
    jobLimits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    bool ready = application && nullDevice != INVALID_HANDLE_VALUE && job != nullptr &&
                 SetInformationJobObject(job, JobObjectExtendedLimitInformation, &jobLimits,
                                         sizeof jobLimits);
    // Only the null device is inherited, whatever else this process holds open.
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listStorage(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listStorage.data());
    bool listReady = ready && InitializeProcThreadAttributeList(attributes, 1, 0, &listSize);
    ready = listReady && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                   &nullDevice, sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullDevice;
    startup.StartupInfo.hStdOutput = nullDevice;
    startup.StartupInfo.hStdError = nullDevice;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    // Suspended, so that it is in the job before it can start anything of its own.
    bool started = ready && worker->m_record->beginStart() &&
                   CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                  EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW |
                                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                                  block.data(), nullptr, &startup.StartupInfo, &process);
    if (listReady) {
        DeleteProcThreadAttributeList(attributes);
    }
    if (started && !AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        started = false;
    }
    worker->m_record->endStart(started ? reinterpret_cast<std::intptr_t>(job) : 0);
    if (nullDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(nullDevice);
    }
    if (!started) {
        if (job != nullptr) {
            CloseHandle(job);
        }
        return nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    worker->m_process = reinterpret_cast<std::intptr_t>(process.hProcess);
    worker->m_group = reinterpret_cast<std::intptr_t>(job);
    worker->m_id = static_cast<std::int64_t>(process.dwProcessId);
    return worker;
}

WorkerProcess::~WorkerProcess() {
    end();
}

bool WorkerProcess::hasEnded() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended || m_process == -1 ||
           WaitForSingleObject(reinterpret_cast<HANDLE>(m_process), 0) == WAIT_OBJECT_0;
}

void WorkerProcess::reap() {
    if (m_process != -1) {
        WaitForSingleObject(reinterpret_cast<HANDLE>(m_process), 5000);
    }
    closeHandle(m_process);
    closeHandle(m_group);
}

}  // namespace tolvex::platform

// The pool of long-lived PHP workers: php-cgi processes in FastCGI mode, started at Start and
// ended at Stop, on which PHP pages run in place of a php-cgi started for each request, so that
// a page finds a warm interpreter and its scripts already compiled (opcache).
//
// Each worker is one php-cgi (PHP_FCGI_CHILDREN=0: a php-cgi parent killed outright would leave
// its children serving) with its own endpoint (platform/worker_process.h), the gateway command's
// limits and only PATH of this process's environment, as a page run gets today. A worker serves
// one request at a time; the connection to it is kept between requests while FastCGI allows. It
// is replaced when it has served its share of requests (PHP_FCGI_MAX_REQUESTS, which php-cgi
// honours by ending; the shares differ from worker to worker, so the pool never loses every warm
// cache at once), when it dies, and when a request on it was aborted: php-cgi reads nothing while
// a page runs, so neither the abort nor a close stops the page, and the worker is killed. Each new
// worker is asked for FCGI_GET_VALUES before it serves; when the first ones never answer (a
// php-cgi that does not speak FastCGI, or none at all), the pool stands aside and pages run as a
// program of their own, as before.
//
// The workers are started and ended by one thread of the pool's own that lives as long as the
// program (see WorkerProcess::start), which the first Start makes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/process.h"

namespace tolvex::control {

// Requests a worker serves before it is replaced, for the first worker; the last serves twice as
// many, those between them in proportion. php-cgi's own default share.
inline constexpr int kPhpWorkerRequests = 500;

// How long a new worker has to answer FCGI_GET_VALUES before it is taken for one that does not
// speak FastCGI.
inline constexpr std::int64_t kPhpWorkerProbeMilliseconds = 5000;

// Starts a pool of count workers (at least 1) running the gateway command's interpreter
// (core::phpGatewayCommand) found from the working directory, after ending the pool of the last
// Start if one is left. Returns at once: the workers start on the pool's thread, and a page asked
// for meanwhile waits for the first to answer. Window thread (Start), or a test's.
void startPhpWorkers(int count);

// Ends the pool: every worker is killed and reaped, every endpoint closed, before it returns;
// pages being served on a worker end as their worker does. Does nothing when no pool runs. Any
// thread but the pool's own.
void stopPhpWorkers();

// Runs one PHP page on a worker of the pool, as platform::runProcess would run the gateway
// command with these streams and limits: streams.environment holds the page's CGI variables,
// which go as its FastCGI parameters, readInput feeds the request body, takeOutput and takeError
// take the page's output and error output as they come. The result is what runProcess would
// report: Finished when the page ended (also when its worker died in the middle: what came is
// the page's output), OutputCut when takeOutput refused, TimedOut, ClientGone, Stopped,
// InputFailed as the limits and the body say, NotStarted when no worker can be had (every
// replacement failing). A page waits for a worker while all are busy, under the same limits.
// Nothing when no pool serves (none started, or it stood aside): the caller runs the page as a
// program of its own. Any thread; blocks only the caller, which the callbacks run on, after
// running its before-blocking step first when it has to wait.
std::optional<platform::ProcessRun> runPageThroughWorkers(const platform::ProcessStreams& streams,
                                                          const platform::ProcessLimits& limits);

// The process ids of the pool's living workers, for the tests. Any thread.
std::vector<std::int64_t> phpWorkerIds();

}  // namespace tolvex::control

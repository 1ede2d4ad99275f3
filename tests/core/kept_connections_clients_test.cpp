// Real clients on persistent connections against the real server: curl, python's
// http.client, wget resuming downloads and headless Chromium loading a page of many assets. Each
// test proves the connection was reused from both sides: the client's own report, and the event
// log, where one admission ("New Client : 127.0.0.1") is followed by several request lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/serving_fixture.h"
#include "support/working_folder.h"

namespace tolvex::testing {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Bytes that are neither text nor a repeated pattern, so that a resumed download stitched at the
// wrong offset cannot compare equal.
std::string mixedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& each : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        each = static_cast<char>(state & 0xff);
    }
    return bytes;
}

class KeptConnectionsClientsTest : public ServingTest {
protected:
    // Runs a shell command line (its PATH searched, so the clients are found wherever the
    // machine has them) from the working folder; returns what it wrote to standard output. The
    // limit only catches a client that hangs.
    std::string run(const std::string& commandLine) {
        platform::ProcessLimits limits;
        limits.timeLimitMilliseconds = 60'000;
        EXPECT_EQ(platform::runProcessToFile({"/bin/sh", "-c", commandLine}, "run.out", limits),
                  platform::ProcessRun::Finished)
            << commandLine;
        return readFile("run.out");
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

    // The connections the accept loop admitted so far.
    std::size_t admissions() {
        std::vector<std::string> lines = m_log.lines();
        return static_cast<std::size_t>(
            std::count(lines.begin(), lines.end(), std::string("New Client : 127.0.0.1")));
    }

    // The requests read so far, one log line each ("127.0.0.1 : <the path in the served
    // folder>").
    std::size_t requestsRead() {
        const std::string prefix = "127.0.0.1 : " + m_root;
        std::vector<std::string> lines = m_log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with(prefix); }));
    }
};

TEST_F(KeptConnectionsClientsTest, CurlFetchesTwoUrlsOnOneConnection) {
    std::string big = mixedBytes(150 * 1024);
    writeFile("one.txt", "the first file\n");
    writeFile("two.bin", big);
    run("curl -sv --max-time 20 -o one.out '" + url("/one.txt") + "' -o two.out '" +
        url("/two.bin") + "' 2> verbose.out");
    EXPECT_EQ(readFile("one.out"), "the first file\n");
    EXPECT_EQ(readFile("two.out"), big);
    EXPECT_NE(readFile("verbose.out").find("Re-using existing connection"), std::string::npos)
        << readFile("verbose.out");
    EXPECT_EQ(requestsRead(), 2u);
    EXPECT_EQ(admissions(), 1u);
}

// One HTTPConnection carries every request; after each answer the script says whether the
// socket it holds is still the one it opened first (http.client drops its socket when an answer
// says the connection closes, and silently opens another for the next request).
constexpr const char* kHttpClientScript = R"(import http.client, sys
connection = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=20)
connection.connect()
first = connection.sock.getsockname()
def ask(method, path, body=None, headers={}):
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    data = answer.read()
    kept = connection.sock is not None and connection.sock.getsockname() == first
    length = answer.getheader('Content-Length')
    print(method, path, answer.status, 'length=%s' % length, 'read=%d' % len(data),
          'kept' if kept else 'not kept')
    sys.stdout.buffer.write(data + b'\n')
ask('GET', '/a.txt')
ask('HEAD', '/a.txt')
ask('GET', '/missing.txt')
ask('POST', '/form.php', 'name=ada&n=2',
    {'Content-Type': 'application/x-www-form-urlencoded'})
ask('GET', '/a.txt')
)";

TEST_F(KeptConnectionsClientsTest, PythonHttpClientSendsEveryRequestOnOneConnection) {
    ASSERT_TRUE(linkSystemPhpCgi());
    writeFile("a.txt", "alpha\n");
    writeFile("form.php", "<?php echo 'name=' . $_POST['name'] . ' n=' . $_POST['n']; ?>");
    writeFile(m_workDir / "ask.py", kHttpClientScript);
    const std::string output = run("python3 ask.py " + std::to_string(m_port));
    EXPECT_EQ(requestsRead(), 5u);
    EXPECT_EQ(admissions(), 1u);

    // The not-found page is the server's own text: the one it gives a client of its own.
    const std::string alone =
        exchange("GET /missing.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string notFound = alone.substr(std::min(alone.size(), alone.find("\r\n\r\n") + 4));
    ASSERT_NE(notFound.find("was not found on this server."), std::string::npos) << alone;
    const std::string notFoundLength = std::to_string(notFound.size());
    EXPECT_EQ(output,
              "GET /a.txt 200 length=6 read=6 kept\nalpha\n\n"
              "HEAD /a.txt 200 length=6 read=0 kept\n\n"
              "GET /missing.txt 404 length=" +
                  notFoundLength + " read=" + notFoundLength + " kept\n" + notFound +
                  "\n"
                  "POST /form.php 200 length=12 read=12 kept\nname=ada n=2\n"
                  "GET /a.txt 200 length=6 read=6 kept\nalpha\n\n");
}

// wget -c asks only for the bytes past what the local file already holds (a range), and carries
// both downloads on one connection.
TEST_F(KeptConnectionsClientsTest, WgetResumesTwoPartialDownloadsOnOneConnection) {
    struct Partial {
        const char* name;
        std::string content;
        std::size_t present;  // bytes already downloaded
        const char* range;    // the part the answer carries
    };
    const std::vector<Partial> partials = {
        {"half.bin", mixedBytes(300 * 1024), 150 * 1024, "bytes 153600-307199/307200"},
        {"notes.txt", "first line\nsecond line\nthird line\n", 11, "bytes 11-33/34"},
    };
    std::filesystem::create_directory("downloads");
    std::string urls;
    for (const Partial& each : partials) {
        writeFile(each.name, each.content);
        testing::writeFile(std::filesystem::path("downloads") / each.name,
                           each.content.substr(0, each.present));
        urls += " '" + url(std::string("/") + each.name) + "'";
    }
    run("cd downloads && wget -c --server-response --timeout=20 --tries=1" + urls +
        " 2> ../wget.out");
    const std::string report = readFile("wget.out");
    for (const Partial& each : partials) {
        EXPECT_EQ(readFile(std::filesystem::path("downloads") / each.name), each.content)
            << each.name;
        EXPECT_NE(report.find(std::string("Content-Range: ") + each.range), std::string::npos)
            << each.name << "\n"
            << report;
    }
    EXPECT_NE(report.find("Reusing existing connection"), std::string::npos) << report;
    EXPECT_EQ(requestsRead(), partials.size());
    EXPECT_EQ(admissions(), 1u);
}

// A module exporting answer(), which returns 42: the magic and version, then the type (one
// function, no parameters, one i32 result), function, export ("answer", function 0) and code
// (no locals, i32.const 42, end) sections.
constexpr unsigned char kAnswerModule[] = {
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,                        // header
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f,                              // type
    0x03, 0x02, 0x01, 0x00,                                                // function
    0x07, 0x0a, 0x01, 0x06, 'a',  'n',  's',  'w',  'e', 'r', 0x00, 0x00,  // export
    0x0a, 0x06, 0x01, 0x04, 0x00, 0x41, 0x2a, 0x0b,                        // code
};

// A transparent GIF of one pixel.
constexpr unsigned char kPixelGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
};

constexpr int kImageCount = 50;

// The page's module script waits for each asset and writes what it found into the DOM, one
// <p id=NAME>VALUE</p> each, then <p id="done">; an asset that failed, or gave no sign within
// 10 s (a bound that only catches a hang), writes its error instead.
constexpr const char* kPageScript = R"(<script type="module">
import { fromModule } from './part.js';
const put = (name, value) => {
  const p = document.createElement('p');
  p.id = name;
  p.textContent = String(value);
  document.body.appendChild(p);
};
const step = async (name, work) => {
  const hang = new Promise((_, no) => setTimeout(() => no('no end within 10 s'), 10000));
  try { put(name, await Promise.race([work(), hang])); } catch (e) { put(name, 'error: ' + e); }
};
await step('module', () => fromModule());
await step('images', async () => {
  await new Promise(r => document.readyState === 'complete' ? r() : addEventListener('load', r));
  return [...document.querySelectorAll('img.pixel')]
      .filter(i => i.complete && i.naturalWidth === 1).length;
});
await step('css', () => getComputedStyle(document.getElementById('probe')).width);
await step('svg', () => document.getElementById('shape').naturalWidth);
await step('wasm', async () => {
  const { instance } = await WebAssembly.instantiateStreaming(fetch('answer.wasm'));
  return instance.exports.answer();
});
const video = document.getElementById('video');
if (video) {
  await step('played', async () => {
    await video.play();
    await new Promise(r => video.addEventListener('timeupdate', () => video.currentTime > 0.3 && r()));
    video.pause();
    return 'yes';
  });
  await step('seek', async () => {
    const seeked = new Promise(r => video.addEventListener('seeked', r, { once: true }));
    video.currentTime = 2.5;
    await seeked;
    return video.currentTime;
  });
}
put('done', 'yes');
</script>)";

// Drives headless Chromium through its DevTools protocol (tests/support/devtools_pipe.py, whose
// folder is the first argument): opens the page, waits in the page for <p id="done">, and
// prints each result as NAME=VALUE lines. Real time runs in the page, so the video plays as it
// would for a user.
constexpr const char* kDevToolsDriver = R"py(import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from devtools_pipe import Browser
chromium, page, flags = sys.argv[2], sys.argv[3], sys.argv[4:]
browser = Browser(chromium, flags)
browser.open_tab()
browser.call('Page.enable')
browser.call('Page.navigate', {'url': page})
browser.wait_for('Page.loadEventFired')
results = browser.call('Runtime.evaluate', {'awaitPromise': True, 'returnByValue': True,
    'expression':
    "new Promise(r => { const look = () => document.getElementById('done') ? "
    "r([...document.querySelectorAll('p[id]')].map(p => p.id + '=' + p.textContent)"
    ".join('\\n')) : setTimeout(look, 20); look(); })"})
print(results['result']['value'])
sys.stdout.flush()
browser.close()
)py";

TEST_F(KeptConnectionsClientsTest, ChromiumLoadsAPageOfManyAssetsOnFewConnections) {
    ASSERT_TRUE(std::filesystem::exists(kChromium)) << "chromium is not installed";
    // The browser keeps its idle connections open for longer than the fixture's time-out.
    stopServer();
    core::serverSettings().timeoutSeconds = 30;
    startServer();

    std::string images;
    for (int index = 0; index < kImageCount; ++index) {
        const std::string name = "pixels/p" + std::to_string(index) + ".gif";
        writeFile(name, std::string(reinterpret_cast<const char*>(kPixelGif), sizeof kPixelGif));
        images += "<img class=\"pixel\" src=\"" + name + "\">";
    }
    writeFile("style.css", "#probe { width: 37px; height: 1px; }\n");
    writeFile("part.js", "export function fromModule() { return 'ran'; }\n");
    writeFile("shape.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"32\">"
              "<rect width=\"64\" height=\"32\" fill=\"teal\"/></svg>");
    writeFile("answer.wasm",
              std::string(reinterpret_cast<const char*>(kAnswerModule), sizeof kAnswerModule));
    // Four seconds of a small VP8 picture, a key frame every second so a seek lands on one.
    const bool withVideo = run("command -v ffmpeg > /dev/null && ffmpeg -v error -f lavfi "
                               "-i testsrc=size=64x48:rate=10 -t 4 -c:v libvpx -b:v 100k -g 10 '" +
                               m_root + "/clip.webm' && echo made") == "made\n";
    const std::string video =
        withVideo ? "<video id=\"video\" muted preload=\"auto\" src=\"clip.webm\"></video>" : "";
    writeFile("page.html",
              "<!DOCTYPE html><html><head><link rel=\"stylesheet\" "
              "href=\"style.css\"></head><body><div id=\"probe\"></div>" +
                  images + "<img id=\"shape\" src=\"shape.svg\">" + video + kPageScript +
                  "</body></html>");
    writeFile(m_workDir / "drive.py", kDevToolsDriver);

    // Without the background services the browser would try hosts this machine cannot reach;
    // it refuses to start as root with its sandbox, so only then is the sandbox turned off.
    std::string command = "python3 drive.py " + std::string(TOLVEX_SOURCE_DIR) + "/tests/support " +
                          kChromium + " '" + url("/page.html") +
                          "' --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --mute-audio --autoplay-policy=no-user-gesture-required"
                          " --user-data-dir=profile" +
                          (::geteuid() == 0 ? " --no-sandbox" : "");
    const std::string results = run(command);

    std::vector<std::pair<std::string, std::string>> expected = {
        {"module", "ran"}, {"images", std::to_string(kImageCount)}, {"css", "37px"}, {"svg", "64"},
        {"wasm", "42"},
    };
    if (withVideo) {
        expected.insert(expected.end(), {{"played", "yes"}, {"seek", "2.5"}});
    }
    std::string lines;
    for (const auto& [name, value] : expected) {
        lines += name + "=" + value + "\n";
    }
    EXPECT_EQ(results, lines + "done=yes\n") << readFile("chromium.err");
    // The page, 50 pictures, the style sheet, the module, the SVG, the wasm module and the
    // video's ranges; Chromium opens at most six connections to one host.
    EXPECT_GE(requestsRead(), static_cast<std::size_t>(kImageCount + 5));
    EXPECT_LE(admissions(), 8u) << requestsRead() << " requests";
    if (!withVideo) {
        GTEST_SKIP() << "ffmpeg could not make a video: the playing and seeking were not checked";
    }
}

}  // namespace
}  // namespace tolvex::testing

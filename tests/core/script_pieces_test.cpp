// The pieces every script run is made of: its tag, the php-cgi argument vector and the
// parameter wrapper, the last run for real through Debian's php-cgi.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/script_runner.h"
#include "platform/process.h"
#include "support/working_folder.h"

namespace tolvex::core {
namespace {

using testing::readFile;
using testing::WorkingFolder;
using testing::writeFile;

TEST(RunTag, IsDistinctAcrossConcurrentRunsAndCarriesTheProcessIdAndTheStamp) {
    constexpr int kThreads = 8;
    constexpr int kTagsPerThread = 500;
    std::mutex lock;
    std::set<std::string> tags;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::vector<std::string> mine;
            for (int i = 0; i < kTagsPerThread; ++i) {
                mine.push_back(nextRunTag());
            }
            std::lock_guard<std::mutex> hold(lock);
            tags.insert(mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tags.size(), static_cast<std::size_t>(kThreads * kTagsPerThread));
    // The stamp and the sequence repeat after a restart; the process id sets the runs apart.
    const std::string processPart = std::to_string(::getpid()) + "-";
    for (const std::string& tag : tags) {
        std::size_t dash = tag.find('-', processPart.size());
        ASSERT_TRUE(tag.starts_with(processPart) && dash != std::string::npos &&
                    dash > processPart.size() && dash + 1 < tag.size() &&
                    tag.find_first_not_of("0123456789-") == std::string::npos &&
                    tag.find('-', dash + 1) == std::string::npos)
            << tag;
    }
}

TEST(PhpCommand, PassesTheWrapperAndTheQueryAsSeparateArguments) {
    EXPECT_EQ(
        phpCommand("/srv/www/a b.php-12-3.php", "?a=1&b=\"x\"; `id` $(id)"),
        (std::vector<std::string>{"php/php-cgi", "-d", "register_argc_argv=1", "-f",
                                  "/srv/www/a b.php-12-3.php", "--", "?a=1&b=\"x\"; `id` $(id)"}));
    EXPECT_EQ(phpCommand("-n.php-1-1.php", "")[4], "./-n.php-1-1.php");
}

TEST(PhpWrapper, IsTheParameterPreludeInWindows1252FollowedByTheScriptLines) {
    std::string wrapper = phpWrapperText("");
    EXPECT_EQ(std::count(wrapper.begin(), wrapper.end(), '\n'), 24);
    EXPECT_EQ(wrapper.rfind("<?php /// Author : Quarnel\n// On recherche la cha\xEEne entre", 0),
              0u);
    EXPECT_NE(wrapper.find("\n{\t// on oublie le ? qui sert \xE0 rien:\n"), std::string::npos);
    EXPECT_NE(wrapper.find("\n\t// On r\xE9"
                           "cup\xE8re le nom du param\xE8tre\n"),
              std::string::npos);
    EXPECT_NE(wrapper.find("\n \t$param = substr("), std::string::npos);
    EXPECT_NE(wrapper.find("\n \t$HTTP_POST_VARS[$name] = $param;\n"), std::string::npos);
    EXPECT_TRUE(wrapper.ends_with("\t$seek++;\n}\n?>\n"));

    // The script follows byte for byte; a last line without its line end gets one.
    EXPECT_EQ(phpWrapperText("<p>\r\n\xE9t\xE9\n\nend"), wrapper + "<p>\r\n\xE9t\xE9\n\nend\n");
    EXPECT_EQ(phpWrapperText("one\n"), wrapper + "one\n");
}

// Runs a page behind the wrapper through the real php-cgi, as the runner does, and returns what
// the page printed: every parameter of the four arrays as "array name=value" lines.
class PhpWrapperRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/php-cgi")) << "php-cgi is not installed";
        std::filesystem::create_directory("php");
        std::filesystem::create_symlink("/usr/bin/php-cgi", "php/php-cgi");
    }

    std::string runPage(const std::string& decodedQuery) {
        // php-cgi also reads its arguments as a query of its own into $_GET; the wrapper's
        // values must win there, and the three other arrays hold the wrapper's values alone.
        const std::string page =
            "<?php foreach (['_POST' => $_POST, 'HTTP_GET_VARS' => $HTTP_GET_VARS ?? [], "
            "'HTTP_POST_VARS' => $HTTP_POST_VARS ?? []] as $array => $values) { foreach "
            "($values as $name => $value) { echo \"$array $name=$value\\n\"; } } foreach "
            "($_POST as $name => $value) { echo ($_GET[$name] === $value ? 'same' : 'differs'), "
            "\" in _GET\\n\"; } ?>\ndone\n";
        writeFile("page.php-1-1.php", phpWrapperText(page));
        EXPECT_EQ(platform::runProcessToFile(phpCommand("page.php-1-1.php", decodedQuery),
                                             "PHPtemp1-1.htm"),
                  platform::ProcessRun::Finished);
        return readFile("PHPtemp1-1.htm");
    }

    WorkingFolder m_folder;
};

std::string inAllFourArrays(const std::vector<std::string>& pairs) {
    std::string lines;
    for (const char* array : {"_POST", "HTTP_GET_VARS", "HTTP_POST_VARS"}) {
        for (const std::string& pair : pairs) {
            lines += std::string(array) + " " + pair + "\n";
        }
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        lines += "same in _GET\n";
    }
    return lines + "done\n";
}

TEST_F(PhpWrapperRunTest, FillsTheFourArraysFromTheQuery) {
    struct Case {
        const char* name;
        std::string decodedQuery;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"two parameters, the second with a blank", "?a=1&b=x y", {"a=1", "b=x y"}},
        {"empty query fills nothing", "", {}},
        {"an empty piece ends the walk", "?a=1&&b=2", {"a=1"}},
        {"a value holding shell syntax stays text", "?q=\"; `id` $(id) |", {"q=\"; `id` $(id) |"}},
        {"a value holding an equals sign", "?k=v=w", {"k=v=w"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runPage(c.decodedQuery), inAllFourArrays(c.stored)) << c.name;
    }
}

}  // namespace
}  // namespace tolvex::core

// The pieces that guard a shared folder with a password: base64 in its canonical form, the
// reader of an Authorization: Basic field, the stored slow hash and its check, and the back-off
// of clients that give wrong passwords.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/basic_credentials.h"
#include "core/login_back_off.h"
#include "core/password_gate.h"
#include "core/password_hash.h"

namespace tolvex::core {
namespace {

TEST(Base64, EncodesAndDecodesOnlyTheCanonicalForm) {
    struct Pair {
        std::string bytes;
        std::string text;
    };
    // RFC 4648's test vectors, and bytes that use the last two digits and every bit.
    const std::vector<Pair> pairs = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF\x00", 4), "+/+/AA=="},
    };
    for (const Pair& pair : pairs) {
        EXPECT_EQ(encodeBase64(pair.bytes), pair.text);
        EXPECT_EQ(decodeBase64(pair.text, 64), pair.bytes) << pair.text;
    }
    struct Refused {
        const char* name;
        std::string text;
    };
    const std::vector<Refused> refused = {
        {"cut short", "Zm9"},
        {"padding missing", "Zg"},
        {"one = too many", "Zg==="},
        {"= inside", "Zg==Zm9v"},
        {"= in a group's first half", "Z==="},
        {"unused bits set", "Zh=="},
        {"unused bits set, one =", "Zm9="},
        {"url-safe alphabet", "-_-_"},
        {"blank", "Zm9v Zm9v"},
        {"line break", "Zm9v\nZm9v"},
        {"zero byte", std::string("Zm9\0", 4)},
    };
    for (const Refused& each : refused) {
        EXPECT_EQ(decodeBase64(each.text, 64), std::nullopt) << each.name;
    }
    // The bound holds before and after the padding is known.
    EXPECT_EQ(decodeBase64("Zm9vYmFy", 6), "foobar");
    EXPECT_EQ(decodeBase64("Zm9vYmFy", 5), std::nullopt);
    EXPECT_EQ(decodeBase64("Zm9vYg==", 4), "foob");
    EXPECT_EQ(decodeBase64("Zm9vYg==", 3), std::nullopt);
    char buffer[3];
    EXPECT_EQ(decodeBase64Into("Zm9vYg==", buffer, sizeof buffer), std::nullopt);
}

TEST(BasicAuthorization, ReadsTheUserAndPasswordOfAWellFormedField) {
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const std::string longUser(kBasicUserLimit, 'u');
    const std::string longPassword(kBasicPasswordLimit, 'p');
    const std::vector<Case> cases = {
        {"RFC 7617's example",
         "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::pair{"Aladdin", "open sesame"}},
        {"scheme in any case, spaces around", "  bAsIc   dXNlcjpwYXNz \t",
         std::pair{"user", "pass"}},
        {"colons after the first belong to the password", "Basic " + encodeBase64("u:p:q:"),
         std::pair{"u", "p:q:"}},
        {"empty password", "Basic " + encodeBase64("user:"), std::pair{"user", ""}},
        {"empty user", "Basic " + encodeBase64(":secret"), std::pair{"", "secret"}},
        {"UTF-8 kept as bytes", "Basic " + encodeBase64("J\xC3\xBCrgen:\xE2\x82\xAC"),
         std::pair{"J\xC3\xBCrgen", "\xE2\x82\xAC"}},
        {"both at their limits", "Basic " + encodeBase64(longUser + ":" + longPassword),
         std::pair{longUser, longPassword}},
        {"user past its limit", "Basic " + encodeBase64(longUser + "u:p"), std::nullopt},
        {"password past its limit", "Basic " + encodeBase64("u:" + longPassword + "p"),
         std::nullopt},
        {"no colon", "Basic " + encodeBase64("userpass"), std::nullopt},
        {"control byte in the password", "Basic " + encodeBase64("u:a\nb"), std::nullopt},
        {"zero byte in the user", "Basic " + encodeBase64(std::string("u\0x:p", 5)), std::nullopt},
        {"DEL", "Basic " + encodeBase64("u:\x7F"), std::nullopt},
        {"another scheme", "Bearer dXNlcjpwYXNz", std::nullopt},
        {"scheme glued to the token", "BasicdXNlcjpwYXNz", std::nullopt},
        {"tab instead of a space", "Basic\tdXNlcjpwYXNz", std::nullopt},
        {"scheme alone", "Basic", std::nullopt},
        {"scheme and spaces", "Basic   ", std::nullopt},
        {"not canonical base64", "Basic dXNlcjpwYXNz=", std::nullopt},
        {"two tokens", "Basic dXNlcjpwYXNz dXNlcjpwYXNz", std::nullopt},
        {"a huge token", "Basic " + std::string(100000, 'A'), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& each : cases) {
        std::optional<BasicCredentials> read = parseBasicAuthorization(each.field);
        ASSERT_EQ(read.has_value(), each.expected.has_value()) << each.name;
        if (read) {
            EXPECT_EQ(read->user, each.expected->first) << each.name;
            EXPECT_EQ(read->password.view(), each.expected->second) << each.name;
        }
    }
}

TEST(SecretText, KeepsWithinItsCapacityAndLeavesNothingBehindWhenMoved) {
    SecretText secret(8);
    EXPECT_TRUE(secret.append("12345678"));
    EXPECT_FALSE(secret.append("9"));
    EXPECT_EQ(secret.view(), "12345678");
    SecretText moved(std::move(secret));
    EXPECT_EQ(moved.view(), "12345678");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): moving from wipes it
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

TEST(PasswordHash, StoredFormHoldsTheSchemeCountSaltAndHashAndChecksTheRightPasswordOnly) {
    const std::string stored = hashPassword("correct horse");
    ASSERT_FALSE(stored.empty());
    // "pbkdf2-sha256$600000$<24 characters>$<44 characters>"
    const std::string prefix = "pbkdf2-sha256$600000$";
    ASSERT_EQ(stored.compare(0, prefix.size(), prefix), 0) << stored;
    const std::string salt = stored.substr(prefix.size(), 24);
    EXPECT_EQ(stored[prefix.size() + 24], '$');
    EXPECT_EQ(decodeBase64(salt, 16).value_or("").size(), 16u);
    EXPECT_EQ(decodeBase64(stored.substr(prefix.size() + 25), 32).value_or("").size(), 32u);
    EXPECT_EQ(stored.size(), prefix.size() + 24 + 1 + 44);
    // A fresh salt each time: the same password never gives the same text.
    const std::string again = hashPassword("correct horse");
    EXPECT_NE(again.substr(prefix.size(), 24), salt);

    EXPECT_EQ(checkPassword("correct horse", stored), PasswordCheck::Matches);
    EXPECT_EQ(checkPassword("correct horse", again), PasswordCheck::Matches);
    EXPECT_EQ(checkPassword("correct hors", stored), PasswordCheck::DoesNotMatch);
    EXPECT_EQ(checkPassword("Correct horse", stored), PasswordCheck::DoesNotMatch);
    EXPECT_EQ(checkPassword("", stored), PasswordCheck::DoesNotMatch);

    // Made by Python's hashlib.pbkdf2_hmac("sha256", b"correct horse", bytes(range(16)), 600000):
    // the derivation is PBKDF2-HMAC-SHA256 itself, whichever library the build has.
    const std::string madeElsewhere =
        "pbkdf2-sha256$600000$AAECAwQFBgcICQoLDA0ODw==$"
        "lqWQTC4IyNpCMF28xdfPGOrSY21J9ZUmtgbyZpYoFHM=";
    EXPECT_EQ(checkPassword("correct horse", madeElsewhere), PasswordCheck::Matches);
    EXPECT_EQ(checkPassword("correct horsE", madeElsewhere), PasswordCheck::DoesNotMatch);
}

TEST(PasswordHash, AChangedOrCutStoredFormNeverMatches) {
    const std::string stored = hashPassword("s3cret");
    ASSERT_FALSE(stored.empty());
    const std::size_t countAt = stored.find("600000");
    ASSERT_NE(countAt, std::string::npos);
    auto withCount = [&](const std::string& count) {
        return stored.substr(0, countAt) + count + stored.substr(countAt + 6);
    };
    // Another count in range is another derivation: the right password no longer matches.
    EXPECT_EQ(checkPassword("s3cret", withCount("600001")), PasswordCheck::DoesNotMatch);
    struct Case {
        const char* name;
        std::string stored;
    };
    const std::string prefix = "pbkdf2-sha256$600000$";
    const std::string hashField = stored.substr(stored.rfind('$'));
    std::string flipped = stored;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    const std::vector<Case> unreadable = {
        {"count below the least", withCount("1000")},
        {"count with a leading zero", withCount("0600000")},
        {"count past the most", withCount("10000001")},
        {"count signed", withCount("+600000")},
        {"count empty", withCount("")},
        {"another scheme", "pbkdf2-sha1" + stored.substr(13)},
        {"cut at the end", stored.substr(0, stored.size() - 1)},
        {"cut in the salt", stored.substr(0, countAt + 10)},
        {"hash missing", stored.substr(0, stored.rfind('$'))},
        {"a field too many", stored + "$AAAA"},
        {"salt too short", prefix + encodeBase64(std::string(15, 'x')) + hashField},
        {"hash too short", stored.substr(0, stored.rfind('$') + 1) + encodeBase64("short")},
        {"empty", ""},
    };
    for (const Case& each : unreadable) {
        EXPECT_EQ(checkPassword("s3cret", each.stored), PasswordCheck::UnreadableStoredForm)
            << each.name << ": " << each.stored;
        EXPECT_FALSE(isStoredPasswordForm(each.stored)) << each.name;
    }
    EXPECT_TRUE(isStoredPasswordForm(stored));
    EXPECT_TRUE(isStoredPasswordForm(flipped)) << "readable, though no password matches it";
    EXPECT_EQ(checkPassword("s3cret", flipped), PasswordCheck::DoesNotMatch);
    // hashPassword keeps to the same range.
    EXPECT_EQ(hashPassword("s3cret", 1000), "");
}

// What a Start remembers of a success is keyed by its own key: the same field gives the same
// MAC within a Start and another one in the next, never the field's bytes; a success is
// remembered for five minutes, and a full table forgets the oldest first.
TEST(PasswordGate, RemembersSuccessesByAKeyedMacForAFewMinutes) {
    const std::string field = "Basic " + encodeBase64("anne:s3cret");
    PasswordGate start("anne", "stored");
    PasswordGate nextStart("anne", "stored");
    const std::string mac = start.fieldMac(field);
    ASSERT_EQ(mac.size(), 32u);
    EXPECT_EQ(start.fieldMac(field), mac);
    EXPECT_NE(nextStart.fieldMac(field), mac);
    EXPECT_NE(start.fieldMac(field + " "), mac);
    EXPECT_EQ(mac.find("s3cret"), std::string::npos);

    EXPECT_FALSE(start.remembers(mac, 0));
    start.remember(mac, 1000);
    EXPECT_TRUE(start.remembers(mac, 1000 + PasswordGate::kRememberedMilliseconds - 1));
    EXPECT_FALSE(start.remembers(mac, 1000 + PasswordGate::kRememberedMilliseconds));
    EXPECT_FALSE(nextStart.remembers(mac, 1000));
    EXPECT_FALSE(start.remembers("", 1000));

    for (std::size_t i = 0; i < PasswordGate::kRememberedCapacity; ++i) {
        start.remember(start.fieldMac(std::to_string(i)), 2000 + static_cast<std::int64_t>(i));
    }
    EXPECT_FALSE(start.remembers(mac, 3000)) << "the oldest made room";
    EXPECT_TRUE(start.remembers(start.fieldMac("1"), 3000));
}

platform::PeerAddress clientNumber(std::uint32_t number) {
    return platform::PeerAddress::fromIpv4(0x0A000000u + number);
}

TEST(LoginBackOff, EachFailureDoublesTheWaitUpToAMinuteAndASuccessEndsIt) {
    LoginBackOff backOff;
    const platform::PeerAddress client = clientNumber(5);
    const platform::PeerAddress other = clientNumber(6);
    std::int64_t now = 1000000;
    EXPECT_EQ(backOff.waitMilliseconds(client, now), 0);
    const std::vector<std::int64_t> delays = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (std::int64_t delay : delays) {
        backOff.recordFailure(client, now);
        EXPECT_EQ(backOff.waitMilliseconds(client, now), delay);
        EXPECT_EQ(backOff.waitMilliseconds(client, now + delay - 1), 1);
        EXPECT_EQ(backOff.waitMilliseconds(client, now + delay), 0);
        now += delay;
    }
    // Another client waits for nothing.
    EXPECT_EQ(backOff.waitMilliseconds(other, now - 1), 0);
    backOff.recordSuccess(client);
    EXPECT_EQ(backOff.waitMilliseconds(client, now), 0);
    backOff.recordFailure(client, now);
    EXPECT_EQ(backOff.waitMilliseconds(client, now), 1000);
    // A failure long after the last one starts from a second again.
    now += LoginBackOff::kForgetAfterMilliseconds;
    backOff.recordFailure(client, now);
    backOff.recordFailure(client, now);
    EXPECT_EQ(backOff.waitMilliseconds(client, now), 2000);
}

TEST(LoginBackOff, AFullTableForgetsTheClientWhoseLastFailureIsOldest) {
    LoginBackOff backOff(3);
    for (std::uint32_t number = 1; number <= 3; ++number) {
        backOff.recordFailure(clientNumber(number), 100 * number);
    }
    backOff.recordFailure(clientNumber(1), 400);  // client 2 is now the oldest
    backOff.recordFailure(clientNumber(4), 500);
    EXPECT_EQ(backOff.waitMilliseconds(clientNumber(2), 500), 0);
    EXPECT_GT(backOff.waitMilliseconds(clientNumber(1), 500), 0);
    EXPECT_GT(backOff.waitMilliseconds(clientNumber(3), 500), 0);
    EXPECT_GT(backOff.waitMilliseconds(clientNumber(4), 500), 0);
}

TEST(LoginBackOff, ClientsOnManyThreadsEachKeepTheirOwnCount) {
    LoginBackOff backOff(64);
    constexpr int kThreads = 8;
    constexpr int kFailures = 500;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&backOff, thread] {
            const platform::PeerAddress mine = clientNumber(static_cast<std::uint32_t>(thread));
            for (int failure = 0; failure < kFailures; ++failure) {
                backOff.recordFailure(mine, failure);
                backOff.waitMilliseconds(mine, failure);
                if (failure == kFailures - 3) {
                    backOff.recordSuccess(mine);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Each client failed twice since its success, the last time at kFailures - 1.
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(backOff.waitMilliseconds(clientNumber(static_cast<std::uint32_t>(thread)),
                                           kFailures - 1),
                  2000);
    }
}

}  // namespace
}  // namespace tolvex::core

/*
 * Runs SettingsStore against real files in a temporary folder, and often opens a second store on
 * the same file to see what reached the disk. Writing calls return an error code, so EXPECT_FALSE
 * means success; a value that could not be written stays readable in memory. change touches only
 * memory until save, while set writes at once. Further tests cover damaged files, failed and
 * interrupted writes, leftover temporary files, threads and the choice of the standard path.
 */
#include "settings/SettingsKey.hpp"
#include "settings/SettingsStore.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ostrel;
using namespace std::chrono;

namespace {

// Collects what the store logs.
struct LogLines {
    std::vector<std::string> lines;
    // The callback holds a pointer to this object, so the object has to outlive the store and must
    // not be moved.
    SettingsStore::Log callback() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Waits up to a generous limit; the machine is shared and slow at times.
template <typename Condition>
bool waitFor(Condition condition) {
    // The condition runs at least once and then about every millisecond; false means that 60
    // seconds passed without it.
    const auto deadline = steady_clock::now() + 60s;
    while (!condition()) {
        if (steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

TEST(SettingsStore, KeepsEveryTypeAcrossRestarts) {
    TemporaryFolder folder;
    const auto file =
        folder.path() / "app.ostrel.Code" / "settings.json"; // the folder is made on first write
    // The nanoseconds are there to show that the stored form keeps the full precision of the date.
    const auto date = sys_days{2026y / December / 15} + 7h + 18min + 45s + 123456789ns;
    {
        SettingsStore settings(file, [](const std::string&) {});
        EXPECT_FALSE(settings.set(SettingsKey::mainWindowFullScreen, true));
        EXPECT_FALSE(settings.set(SettingsKey::announcedUpdateBuild, std::int64_t{-140}));
        EXPECT_FALSE(settings.set(SettingsKey::pageZoom, 1.25));
        EXPECT_FALSE(settings.set(SettingsKey::installationCountedDay, "2026-12-15"));
        EXPECT_FALSE(settings.set(SettingsKey::appleLanguages, std::vector<std::string>{"zh-Hant"}));
        EXPECT_FALSE(settings.set(SettingsKey::criticalUpdateAlertDate, date));
        // JSON text cannot carry \xFF, which is not valid UTF-8; after the restart both key and
        // value have U+FFFD in its place.
        EXPECT_FALSE(settings.set("name with \xFF", "text with \xFF"));
        EXPECT_FALSE(settings.set(SettingsKey::reviewSent, true));
        EXPECT_FALSE(settings.remove(SettingsKey::reviewSent));
    }
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    LogLines log;
    const SettingsStore settings(file, log.callback());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(settings.boolean(SettingsKey::mainWindowFullScreen), true);
    EXPECT_EQ(settings.integer(SettingsKey::announcedUpdateBuild), -140);
    EXPECT_EQ(settings.number(SettingsKey::pageZoom), 1.25);
    EXPECT_EQ(settings.text(SettingsKey::installationCountedDay), "2026-12-15");
    EXPECT_EQ(settings.texts(SettingsKey::appleLanguages), std::vector<std::string>{"zh-Hant"});
    EXPECT_EQ(settings.date(SettingsKey::criticalUpdateAlertDate), date);
    EXPECT_EQ(settings.text("name with \xEF\xBF\xBD"), "text with \xEF\xBF\xBD");
    // A removed key and one that was never set look the same to the reader.
    EXPECT_EQ(settings.boolean(SettingsKey::reviewSent), std::nullopt);
    EXPECT_EQ(settings.boolean(SettingsKey::countInstallation), std::nullopt);
}

TEST(SettingsStore, ValuesOfTheWrongTypeReadAsAbsent) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    writeFile(file, R"({
        "flag": 1, "text": "1.5", "integer": 3, "double": 2.5, "huge": 18446744073709551615,
        "list": ["a", 1], "null": null, "object": {"a": 1},
        "date": {"date": "2026-12-15T07:18:45Z"}, "badDate": {"date": "yesterday"},
        "dateWithMore": {"date": "2026-12-15T07:18:45Z", "zone": "UTC"}, "farDate": {"date": "9999-01-01T00:00:00Z"}
    })");
    LogLines log;
    const SettingsStore settings(file, log.callback());
    // A value of the wrong type is not damage: the file loads without a log line, and the mismatch
    // shows only in the getter.
    EXPECT_TRUE(log.lines.empty());
    struct Case {
        const char* key;
        bool boolean, integer, number, text, texts, date;
    };
    // Integers also read as numbers, but 1 is not a boolean. 18446744073709551615 is above the
    // signed 64-bit maximum of 9223372036854775807, so it reads as a number only. One entry that
    // is not text spoils a whole list. A date is an object with the single member "date"; the year
    // 9999 is out of reach for a signed 64-bit count of nanoseconds from 1970, which ends in 2262.
    const Case cases[] = {
        {"flag", false, true, true, false, false, false},
        {"text", false, false, false, true, false, false}, // "PageZoom" holding a string
        {"integer", false, true, true, false, false, false},
        {"double", false, false, true, false, false, false},
        {"huge", false, false, true, false, false, false}, // beyond 64-bit signed integers
        {"list", false, false, false, false, false, false},
        {"null", false, false, false, false, false, false},
        {"object", false, false, false, false, false, false},
        {"date", false, false, false, false, false, true},
        {"badDate", false, false, false, false, false, false},
        {"dateWithMore", false, false, false, false, false, false},
        {"farDate", false, false, false, false, false, false},
        {"missing", false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(settings.boolean(c.key).has_value(), c.boolean);
        EXPECT_EQ(settings.integer(c.key).has_value(), c.integer);
        EXPECT_EQ(settings.number(c.key).has_value(), c.number);
        EXPECT_EQ(settings.text(c.key).has_value(), c.text);
        EXPECT_EQ(settings.texts(c.key).has_value(), c.texts);
        EXPECT_EQ(settings.date(c.key).has_value(), c.date);
    }
    EXPECT_EQ(settings.number("integer"), 3.0);
}

TEST(SettingsStore, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // An empty file and valid JSON that is not an object count as damaged too, as do invalid UTF-8
    // and a NUL between tokens. The last string is given its length of 9 so that the NUL does not
    // end it.
    const std::string damaged[] = {
        "",
        "{\"PageZoom\": 1.5, \"reviewSent\": tr",
        "[true]",
        "null",
        "\"text\"",
        "{\"installationNumber\": \"\xFF\xFE\"}",
        std::string("{\"a\":\0 1}", 9),
    };
    for (const auto& contents : damaged) {
        SCOPED_TRACE(contents);
        TemporaryFolder folder;
        const auto file = folder.path() / "settings.json";
        writeFile(file, contents);
        LogLines log;
        SettingsStore settings(file, log.callback());
        EXPECT_EQ(settings.number(SettingsKey::pageZoom), std::nullopt);

        const auto names = namesIn(folder.path());
        // One name means the damaged file was moved, not copied: settings.json itself is gone, and
        // the contents are unchanged under the new name.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with("settings.json.corrupt-")) << names[0];
        EXPECT_EQ(contentsOf(folder.path() / names[0]), contents);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(names[0]), std::string::npos) << log.lines[0];

        // A later write creates a fresh file, and opening that one adds no second log line.
        EXPECT_FALSE(settings.set(SettingsKey::pageZoom, 2.0));
        EXPECT_EQ(SettingsStore(file, log.callback()).number(SettingsKey::pageZoom), 2.0);
        EXPECT_EQ(log.lines.size(), 1u);
    }
}

TEST(SettingsStore, FailedWriteLeavesTheOldFileAndKeepsTheValue) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    SettingsStore settings(file, [](const std::string&) {});
    ASSERT_FALSE(settings.set(SettingsKey::installationNumber, "0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b"));
    const std::string before = contentsOf(file);

    // A file size limit stands in for a full disk: the write stops part way through.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // Going over the limit raises SIGXFSZ, which would end the process; when it is ignored the
    // write fails with EFBIG instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    // Only the soft limit is lowered, so it can be raised again without privileges. It lies 64
    // bytes above the present file size, far below the 16384 characters about to be written.
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string large(16 * 1024, 'x');
    const auto error = settings.set(SettingsKey::installationCountedDay, large);
    ::setrlimit(RLIMIT_FSIZE, &original);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(contentsOf(file), before);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"settings.json"}); // no temporary file left
    EXPECT_EQ(settings.text(SettingsKey::installationCountedDay), large);

    // The next successful write carries the value along.
    EXPECT_FALSE(settings.set(SettingsKey::reviewSent, true));
    const SettingsStore reopened(file, [](const std::string&) {});
    EXPECT_EQ(reopened.text(SettingsKey::installationCountedDay), large);
    EXPECT_EQ(reopened.boolean(SettingsKey::reviewSent), true);
}

TEST(SettingsStore, AChangeIsReadAtOnceAndReachesTheDiskWithSave) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    SettingsStore settings(file, [](const std::string&) {});
    ASSERT_FALSE(settings.set(SettingsKey::reviewSent, true));

    // Several entries change in one call; std::nullopt as a value removes the key.
    settings.change({{SettingsKey::pageZoom, 2.0}, {SettingsKey::reviewSent, std::nullopt}});
    EXPECT_EQ(settings.number(SettingsKey::pageZoom), 2.0);
    EXPECT_EQ(settings.boolean(SettingsKey::reviewSent), std::nullopt);
    // A second store reads the file and so shows the state on disk, while the first already
    // answers from memory.
    EXPECT_EQ(SettingsStore(file, {}).boolean(SettingsKey::reviewSent), true); // not on disk yet

    EXPECT_FALSE(settings.save());
    const SettingsStore reopened(file, {});
    EXPECT_EQ(reopened.number(SettingsKey::pageZoom), 2.0);
    EXPECT_EQ(reopened.boolean(SettingsKey::reviewSent), std::nullopt);

    // Nothing new: the file is not written again.
    std::filesystem::remove(file);
    EXPECT_FALSE(settings.save());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SettingsStore, WithoutAFileTheValuesLiveInMemoryOnly) {
    TemporaryFolder folder;
    // An empty path must not be taken for a file in the working directory, so the empty temporary
    // folder becomes the working directory, where a stray file would show.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    SettingsStore settings("", [](const std::string& message) { ADD_FAILURE() << message; });
    EXPECT_FALSE(settings.set(SettingsKey::checkForUpdates, false));
    EXPECT_EQ(settings.boolean(SettingsKey::checkForUpdates), false);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "nothing written, not even beside the program";
    std::filesystem::current_path(before);
}

TEST(SettingsStore, WriteFailureIsReportedWhenTheFolderCannotBeMade) {
    TemporaryFolder folder;
    writeFile(folder.path() / "blocker", "a file where the folder should be");
    SettingsStore settings(folder.path() / "blocker" / "settings.json", [](const std::string&) {});
    // A folder cannot be made below a regular file, so the error is ENOTDIR; the value stays in
    // memory all the same.
    EXPECT_EQ(settings.set(SettingsKey::pageZoom, 1.5), std::errc::not_a_directory);
    EXPECT_EQ(settings.number(SettingsKey::pageZoom), 1.5);
}

TEST(SettingsStore, KilledWriterNeverLeavesATornFile) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes without end until it is killed. The counter starts at 1 again in
            // each round, and the payload has its own letter, from a to d, so the file shows which
            // round wrote it.
            SettingsStore settings(file, [](const std::string&) {});
            const std::string payload(64 * 1024, 'a' + round);
            for (std::int64_t n = 1;; ++n) {
                (void)settings.apply({{"payload", payload}, {"counter", n}});
            }
        }
        // Kill it once it has written a few times, most likely in the middle of the next write.
        const bool wrote = waitFor([&] {
            // The counter alone is not enough, as the previous round's file already holds 3 or
            // more, so the payload's letter is checked too. The payload is dereferenced only once
            // the counter was found, which relies on apply writing both together.
            const SettingsStore probe(file, [](const std::string&) {});
            return probe.integer("counter").value_or(0) >= 3 && probe.text("payload")->front() == 'a' + round;
        });
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Checked only after the child was killed and reaped, so a timeout leaves no writer
        // behind.
        ASSERT_TRUE(wrote);

        LogLines log;
        const SettingsStore settings(file, log.callback());
        EXPECT_TRUE(log.lines.empty()); // the file parsed
        // The child may have gone on after the last look, so only a lower bound is certain. The
        // payload has to be complete with its 65536 letters.
        EXPECT_GE(settings.integer("counter").value_or(0), 3);
        EXPECT_EQ(settings.text("payload"), std::string(64 * 1024, 'a' + round));
    }
}

TEST(SettingsStore, RemovesOnlyStaleTemporaryFiles) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    writeFile(folder.path() / ".settings.json.tmp-old123", "{\"half\": ");
    writeFile(folder.path() / ".settings.json.tmp-new456", "{\"half\": ");
    writeFile(folder.path() / "unrelated.tmp-old", "keep");
    // Age decides: a recent temporary file may belong to a writer at work and stays, while one
    // that is an hour old is a leftover. "unrelated.tmp-old" is just as old but lacks the store's
    // name pattern.
    std::filesystem::last_write_time(folder.path() / ".settings.json.tmp-old123",
                                     std::filesystem::file_time_type::clock::now() - hours(1));
    std::filesystem::last_write_time(folder.path() / "unrelated.tmp-old",
                                     std::filesystem::file_time_type::clock::now() - hours(1));
    const SettingsStore settings(file, nullptr);
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{".settings.json.tmp-new456", "unrelated.tmp-old"}));
}

TEST(SettingsStore, ConcurrentReadersAndWriters) {
    TemporaryFolder folder;
    const auto file = folder.path() / "settings.json";
    SettingsStore settings(file, [](const std::string&) {});
    constexpr std::int64_t writes = 40;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            std::int64_t last = 0;
            while (!done.load()) {
                const auto counter = settings.integer("counter").value_or(0);
                const auto list = settings.texts(SettingsKey::appleLanguages);
                // The counter only rises, so a reader must not see it fall, and each list written
                // has exactly one entry.
                if (counter < last || (list && list->size() != 1)) {
                    ++failures;
                }
                last = counter;
            }
        });
    }
    // The two writers change different keys, so the checks at the end also show that neither write
    // loses the other's last value.
    std::thread counterWriter([&] {
        for (std::int64_t n = 1; n <= writes; ++n) {
            if (settings.set("counter", n)) {
                ++failures;
            }
        }
    });
    std::thread listWriter([&] {
        for (std::int64_t n = 1; n <= writes; ++n) {
            if (settings.set(SettingsKey::appleLanguages, std::vector<std::string>{std::to_string(n)})) {
                ++failures;
            }
        }
    });
    counterWriter.join();
    listWriter.join();
    // Readers run until this flag, which is set after both writers have ended, so they can read
    // during the whole time of writing.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures.load(), 0);
    const SettingsStore reopened(file, [](const std::string&) {});
    EXPECT_EQ(reopened.integer("counter"), writes);
    EXPECT_EQ(reopened.texts(SettingsKey::appleLanguages), std::vector<std::string>{std::to_string(writes)});
}

TEST(SettingsStore, StandardFile) {
    struct Case {
        Environment environment;
        std::optional<std::filesystem::path> expected;
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path; empty or relative, it gives way to
    // .config below HOME. With neither one absolute there is no standard file.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/ada"}}, "/cfg/app.ostrel.Code/settings.json"},
        {{{"HOME", "/home/ada"}}, "/home/ada/.config/app.ostrel.Code/settings.json"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/ada"}}, "/home/ada/.config/app.ostrel.Code/settings.json"},
        {{{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/ada"}},
         "/home/ada/.config/app.ostrel.Code/settings.json"},
        {{{"HOME", "relative"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.value_or("(none)").string());
        EXPECT_EQ(SettingsStore::standardFile(c.environment), c.expected);
    }
}

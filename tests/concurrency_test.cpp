// SPDX-License-Identifier: MIT
// Calls on several threads at once, each thread on its own files, give byte
// for byte what the same calls give one after another. The only thing the
// threads share is the error text, which every call writes and no thread
// reads here (a host that reads it must not call from several threads at
// once). The thread-sanitizer build runs this program with that one race
// suppressed by name (tests/tsan.supp).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adjustments.h"
#include "fixture.h"
#include "pixtune.h"

namespace {

using bytes = std::vector<unsigned char>;

struct call_case {
    std::string label;
    fixture::adjust_call run;
    bool succeeds;
};

// Every adjustment of the shared table with its typical parameters, and one
// call that fails after decoding, on a refused parameter; the inputs that
// cannot be read or decoded are the thread's own failing files.
std::vector<call_case> calls() {
    std::vector<call_case> list;
    const fixture::adjustment* refusing = nullptr;
    for (const fixture::adjustment& a : fixture::all_adjustments()) {
        list.push_back({a.name, a.run, true});
        if (!refusing && a.run_refused) refusing = &a;
    }
    if (refusing) list.push_back({std::string(refusing->name) + " refused", refusing->run_refused, false});
    return list;
}

const char* const extensions[] = {".png", ".bmp", ".jpg"};

// One thread's files: its input (of its own size and format), an input that
// is missing and a PNG cut short, and a directory for its outputs.
struct worker_files {
    fixture::temp_dir dir;
    std::string input, missing, truncated;
};

// What one call left: its result and the output's bytes (empty when none).
struct outcome {
    int result = -1;
    bytes output;
    bool operator==(const outcome& other) const { return result == other.result && output == other.output; }
};

fixture::image picture(int worker) {
    const int width = 40 + 7 * worker, height = 24 + 5 * worker;
    return fixture::make(width, height, [worker](int x, int y) {
        return fixture::rgba{static_cast<unsigned char>(x * 6 + worker * 13), static_cast<unsigned char>(y * 9 + x),
                             static_cast<unsigned char>(255 - x * 3 - y * 2),
                             static_cast<unsigned char>(worker % 2 ? 255 : 120 + x + y)};
    });
}

// Runs every call of one round, in an order that differs from worker to
// worker, and records what each left. The index of a call is kept, so the
// outcomes of all rounds line up.
std::vector<outcome> run_round(const worker_files& files, const std::vector<call_case>& list, int worker, int round) {
    const size_t jobs = list.size() + 2;  // the calls, then one on each failing input
    std::vector<outcome> results(jobs);
    for (size_t step = 0; step < jobs; ++step) {
        const size_t job = (step + static_cast<size_t>(worker) * 5 + static_cast<size_t>(round) * 3) % jobs;
        const std::string out = files.dir.path("out" + std::to_string(job) + "_" + std::to_string(round) +
                                               extensions[job % 3]);
        outcome& o = results[job];
        if (job < list.size()) {
            o.result = list[job].run(files.input.c_str(), out.c_str());
        } else {
            const std::string& in = job == list.size() ? files.missing : files.truncated;
            o.result = pixtune_invert(in.c_str(), out.c_str());
        }
        if (fixture::exists(out)) o.output = fixture::read_bytes(out);
    }
    return results;
}

TEST(Concurrency, ThreadsOnTheirOwnFilesGetTheSingleThreadedResults) {
    constexpr int workers = 8, rounds = 3;
    const std::vector<call_case> list = calls();

    std::vector<worker_files> files(workers);
    for (int w = 0; w < workers; ++w) {
        worker_files& f = files[static_cast<size_t>(w)];
        f.input = f.dir.path(std::string("in") + extensions[w % 3]);
        ASSERT_TRUE(fixture::write_image(f.input, picture(w)));
        f.missing = f.dir.path("missing.png");
        f.truncated = f.dir.path("cut.png");
        ASSERT_TRUE(fixture::write_image(f.truncated, picture(w)));
        bytes half = fixture::read_bytes(f.truncated);
        half.resize(half.size() / 2);  // ends inside the compressed pixels
        fixture::write_bytes(f.truncated, half);
    }

    // One after another first: what each call must give.
    std::vector<std::vector<outcome>> expected;
    for (int w = 0; w < workers; ++w) expected.push_back(run_round(files[static_cast<size_t>(w)], list, w, rounds));
    for (int w = 0; w < workers; ++w) {
        const std::vector<outcome>& e = expected[static_cast<size_t>(w)];
        for (size_t job = 0; job < e.size(); ++job) {
            const bool should_fail = job >= list.size() || !list[job].succeeds;  // or one of the failing inputs
            EXPECT_EQ(e[job].result, should_fail ? 0 : 1) << "worker " << w << " job " << job;
            EXPECT_EQ(e[job].output.empty(), should_fail) << "worker " << w << " job " << job;
        }
    }

    // Then all at once, every thread released together.
    std::vector<std::vector<std::vector<outcome>>> got(workers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            ready.fetch_add(1);
            while (ready.load() < workers) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round)
                got[static_cast<size_t>(w)].push_back(run_round(files[static_cast<size_t>(w)], list, w, round));
        });
    }
    for (std::thread& t : threads) t.join();

    for (int w = 0; w < workers; ++w) {
        for (const std::string& name : files[static_cast<size_t>(w)].dir.entries())
            EXPECT_NE(name.rfind(".pixtune-", 0), 0u) << "a temporary file stayed: " << name;
        for (int round = 0; round < rounds; ++round) {
            const std::vector<outcome>& g = got[static_cast<size_t>(w)][static_cast<size_t>(round)];
            const std::vector<outcome>& e = expected[static_cast<size_t>(w)];
            ASSERT_EQ(g.size(), e.size());
            for (size_t job = 0; job < e.size(); ++job) {
                const std::string label = job < list.size() ? list[job].label : job == list.size() ? "missing" : "cut";
                EXPECT_TRUE(g[job] == e[job]) << "worker " << w << ", round " << round << ", " << label;
            }
        }
    }
}

// The same input file read by all threads at once, written to outputs of
// their own.
TEST(Concurrency, ThreadsSharingOneInputGetTheSingleThreadedResult) {
    constexpr int workers = 6;
    fixture::temp_dir dir;
    const std::string in = dir.path("shared.jpg");
    ASSERT_TRUE(fixture::write_image(in, picture(3)));
    const std::string reference = dir.path("reference.png");
    ASSERT_EQ(pixtune_hue(in.c_str(), reference.c_str(), 200), 1);
    const bytes expected = fixture::read_bytes(reference);

    std::vector<int> results(workers, -1);
    std::vector<bytes> outputs(workers);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const std::string out = dir.path("out" + std::to_string(w) + ".png");
            ready.fetch_add(1);
            while (ready.load() < workers) std::this_thread::yield();
            results[static_cast<size_t>(w)] = pixtune_hue(in.c_str(), out.c_str(), 200);
            outputs[static_cast<size_t>(w)] = fixture::read_bytes(out);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < workers; ++w) {
        EXPECT_EQ(results[static_cast<size_t>(w)], 1) << w;
        EXPECT_TRUE(outputs[static_cast<size_t>(w)] == expected) << w;
    }
}

}  // namespace

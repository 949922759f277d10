#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Core/CLog.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"

using namespace qrv;

namespace
{

// A graph with values owned by no area, and helpers to write programs.
struct GraphFixture
{
    CViewAreaGraph g;

    int32_t constant(double v)
    {
        const int32_t i = g.allocValue(nullptr);
        g.setConstant(i, v);
        return i;
    }
    CViewAreaProgram prog(std::initializer_list<uint32_t> words)
    {
        CViewAreaProgram p;
        for (uint32_t w : words)
            p.push(w);
        return p;
    }
    uint32_t k(double v) { return g.findOrAddConstant(v); }
};

} // namespace

TEST(ViewAreaGraph, OpcodeTable)
{
    GraphFixture f;
    const double inf = INFINITY;
    const int32_t v7 = f.constant(7);
    struct Case
    {
        std::vector<uint32_t> words;
        double result; // 12345 = program refused, value unchanged
    };
    const uint32_t c0 = f.k(0), c1 = f.k(1), c2 = f.k(2), c3 = f.k(3), c5 = f.k(5), c10 = f.k(10),
                   cm = f.k(-2.5), cp = f.k(2.5), cinf = f.k(inf), cbig = f.k(-3e20), cm1 = f.k(-1);
    const Case cases[] = {
        {{0, c3}, 3},
        {{13, uint32_t(v7)}, 7},
        {{0, c10, 0, c2, 1}, 5},
        {{0, c10, 0, c2, 0, c3, 2}, 5},   // divide-or: b non-zero
        {{0, c10, 0, c0, 0, c3, 2}, 3},   // b = 0 gives c
        {{0, c10, 0, cinf, 0, c3, 2}, 3}, // b infinite gives c
        {{0, c5, 3}, 2.5},
        {{0, cm, 4}, -3},
        {{0, c2, 0, c3, 5}, 3},
        {{0, c3, 0, c2, 5}, 3},
        {{0, c2, 0, c3, 0, c0, 6}, 12345},      // count 0: the top becomes 0, three values stay
        {{0, c0, 6}, 0},                        // count 0 alone
        {{0, c2, 0, c10, 0, c5, 0, c3, 6}, 10}, // max of three
        {{0, cbig, 0, cbig, 0, c2, 6}, -1e20},  // all below the start value
        {{0, c2, 0, c3, 7}, 2},
        {{0, c1, 0, c2, 0, c5, 8}, 2},  // below the range
        {{0, c10, 0, c2, 0, c5, 8}, 5}, // above the range
        {{0, c3, 0, c10, 0, c5, 8}, 5}, // minimum above maximum: maximum wins
        {{0, c10, 0, c3, 9}, 7},
        {{0, c10, 0, c3, 10}, 30},
        {{0, c10, 0, c3, 11}, 13},
        {{0, cp, 12}, 3},
        {{0, cm, 12}, -3},
        {{0, c3, 99, 14}, 3},    // unknown codes skipped
        {{0, c3, 0, c2}, 12345}, // two values left
        {{9}, 12345},            // reads below the stack
        {{0, c3, 11}, 12345},
        {{0, c3, 0, cm1, 6}, 12345}, // negative count
        {{0, c3, 0, c2, 6}, 12345},  // count beyond the stack
        {{0, 9999}, 12345},          // no such constant
        {{13, 999999}, 12345},       // no such value
        {{0}, 12345},                // operand missing
    };
    // Set at once, and inside a deferral scope, which runs its programs in another place.
    for (const bool defer : {false, true})
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const int32_t v = f.g.allocValue(nullptr);
            f.g.setConstant(v, 12345);
            CViewAreaProgram p;
            for (uint32_t w : cases[i].words)
                p.push(w);
            if (defer) f.g.beginDeferral();
            f.g.setProgram(v, p);
            if (defer) f.g.endDeferral();
            EXPECT_EQ(f.g.value(v).value, cases[i].result) << "case " << i << (defer ? " deferred" : "");
            f.g.freeValue(v);
        }
    // A program that grows past 256 entries changes nothing.
    CViewAreaProgram deep;
    for (int i = 0; i < 257; ++i)
    {
        deep.push(0);
        deep.push(c1);
    }
    for (int i = 0; i < 256; ++i)
        deep.push(11);
    const int32_t v = f.constant(12345);
    f.g.setProgram(v, deep);
    EXPECT_EQ(f.g.value(v).value, 12345);
    // 256 entries are allowed.
    CViewAreaProgram full;
    for (int i = 0; i < 256; ++i)
    {
        full.push(0);
        full.push(c1);
    }
    for (int i = 0; i < 255; ++i)
        full.push(11);
    f.g.setProgram(v, full);
    EXPECT_EQ(f.g.value(v).value, 256);
}

TEST(ViewAreaGraph, ChangeTestAndPropagation)
{
    GraphFixture f;
    CViewArea root(nullptr, nullptr, false);
    CViewAreaGraph& g = *root.graph();
    const int32_t a = g.allocValue(&root);
    const int32_t b = g.allocValue(nullptr);
    g.setConstant(a, 100);
    CViewAreaProgram p;
    p.push(13);
    p.push(uint32_t(a));
    p.push(0);
    p.push(g.findOrAddConstant(2));
    p.push(10);
    g.setProgram(b, p);
    EXPECT_EQ(g.value(b).value, 200);
    delete g.detachQueue(kQueueArrange); // what construction queued

    // Within the relative change test: nothing stored, nothing recomputed, nothing queued.
    g.setConstant(a, 100 * (1 + 1e-16));
    EXPECT_EQ(g.value(a).value, 100);
    EXPECT_EQ(g.queue(kQueueArrange), nullptr);
    g.setConstant(a, 100 * (1 + 1e-15));
    EXPECT_EQ(g.value(b).value, 200 * (1 + 1e-15));
    ASSERT_NE(g.queue(kQueueArrange), nullptr);
    EXPECT_EQ(g.queuedAreas(kQueueArrange), std::vector<CViewArea*>{&root});

    // The same program again is not re-evaluated, even when its input moved without propagation.
    g.value(a).value = 1;
    g.setProgram(b, p);
    EXPECT_EQ(g.value(b).value, 200 * (1 + 1e-15));
    // An empty program keeps the value and unlinks it.
    g.setProgram(b, CViewAreaProgram());
    g.setConstant(a, 5);
    EXPECT_EQ(g.value(b).value, 200 * (1 + 1e-15));
    EXPECT_EQ(g.value(a).dependants.size(), 0u);
    g.freeValue(a);
    g.freeValue(b);
}

TEST(ViewAreaGraph, ConstantsWithinOnePartInTenThousandAreShared)
{
    CViewAreaGraph g;
    const uint32_t k = g.findOrAddConstant(100);
    EXPECT_EQ(g.findOrAddConstant(100.004), k);
    EXPECT_NE(g.findOrAddConstant(100.03), k);
    EXPECT_EQ(g.findOrAddConstant(0), g.findOrAddConstant(0.0));
    EXPECT_EQ(g.constant(k), 100);
}

TEST(ViewAreaGraph, ConstantPoolAnswersAsTheFirstNearEntryThroughGrowthAndOddValues)
{
    // The pool must answer as a scan for the first entry within one part in ten thousand would; an
    // infinite entry is near every finite value and can be stored only while no finite one is.
    const double inf = INFINITY, nan = std::nan("");
    std::vector<double> common;
    for (int i = 0; i < 300; ++i) // several growths of the pool
        common.push_back(i * 0.75 - 20);
    for (double v : {100.0, 100.004, 99.995, 100.03, 1.0, 1.00005, 100.0199, 100.0201, 1e-320, 1.0001e-320, 2e-320,
                     1.5e-323, -1e-320, 0.0, -0.0, 5e-324, -5e-324, 1e300, 1.0002e300, inf, 3.0, -inf, nan, 7.5})
        common.push_back(v);
    for (int i = 299; i >= 0; --i)
        common.push_back(i * 0.75 - 20);
    const std::vector<double> starts[] = {{-0.0, 0.0, nan, nan, 1}, {nan, -inf, inf, 1, -0.0}};
    for (const std::vector<double>& start : starts)
    {
        std::vector<double> model;
        auto expected = [&model](double v)
        {
            for (size_t i = 0; i < model.size(); ++i)
                if (std::fabs(model[i] - v) <= (std::fabs(model[i]) + std::fabs(v)) * 0.0001) return uint32_t(i);
            model.push_back(v);
            return uint32_t(model.size() - 1);
        };
        std::vector<double> values = start;
        values.insert(values.end(), common.begin(), common.end());
        CViewAreaGraph g;
        for (size_t n = 0; n < values.size(); ++n)
            ASSERT_EQ(g.findOrAddConstant(values[n]), expected(values[n])) << "value #" << n << " " << values[n];
        ASSERT_EQ(g.constantCount(), model.size());
    }
}

TEST(ViewAreaGraph, RecursionLimitAndCycles)
{
    for (int length : {200, 201})
    {
        CViewAreaGraph g;
        std::vector<int32_t> chain{g.allocValue(nullptr)};
        for (int i = 0; i < length; ++i)
        {
            const int32_t v = g.allocValue(nullptr);
            CViewAreaProgram p;
            p.push(13);
            p.push(uint32_t(chain.back()));
            g.setProgram(v, p);
            chain.push_back(v);
        }
        CConsoleWindow console;
        qrvConsole = &console;
        g.setConstant(chain[0], 9);
        qrvConsole = nullptr;
        EXPECT_EQ(g.value(chain[200]).value, 9) << length;
        if (length == 200)
            EXPECT_EQ(console.lineCount(), 0);
        else
        {
            EXPECT_EQ(g.value(chain[201]).value, 0);
            ASSERT_EQ(console.lineCount(), 1);
            EXPECT_EQ(qrvStringToUtf8(console.line(0)), "Too many recursions (level 201)");
        }
    }

    // a = b and b = a settle at once through the change test.
    CViewAreaGraph g;
    const int32_t a = g.allocValue(nullptr), b = g.allocValue(nullptr), src = g.allocValue(nullptr);
    CViewAreaProgram pa, pb;
    pa.push(13);
    pa.push(uint32_t(b));
    pb.push(13);
    pb.push(uint32_t(a));
    g.setProgram(a, pa);
    g.setProgram(b, pb);
    CConsoleWindow console;
    qrvConsole = &console;
    g.setConstant(b, 4); // drops b's program: a follows
    EXPECT_EQ(g.value(a).value, 4);
    g.setProgram(b, pb);
    // a = max(src, b), b = a: settles after one round.
    CViewAreaProgram pm;
    for (uint32_t w : {13u, uint32_t(src), 13u, uint32_t(b), 5u})
        pm.push(w);
    g.setProgram(a, pm);
    g.setConstant(src, 11);
    qrvConsole = nullptr;
    EXPECT_EQ(g.value(a).value, 11);
    EXPECT_EQ(g.value(b).value, 11);
    EXPECT_EQ(console.lineCount(), 0);
}

TEST(ViewAreaGraph, FreeListReuseAndFreedInputs)
{
    CViewAreaGraph g;
    const int32_t a = g.allocValue(nullptr), b = g.allocValue(nullptr), c = g.allocValue(nullptr);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(g.valueCount(), 2048u);
    g.setConstant(a, 3);
    CViewAreaProgram p;
    p.push(13);
    p.push(uint32_t(a));
    g.setProgram(b, p);
    g.freeValue(a);
    // b keeps its last value and no longer reads the freed value.
    EXPECT_EQ(g.value(b).value, 3);
    EXPECT_TRUE(g.value(b).program.empty());
    g.freeValue(c);
    // Last freed first, then the remaining fresh values.
    EXPECT_EQ(g.allocValue(nullptr), c);
    EXPECT_EQ(g.allocValue(nullptr), a);
    EXPECT_EQ(g.allocValue(nullptr), 3);
    EXPECT_EQ(g.value(a).value, 0);
    // Growing by a whole page when the free list runs out.
    for (int i = 4; i < 2048; ++i)
        g.allocValue(nullptr);
    EXPECT_EQ(g.freeHead(), -1);
    double* ptr = nullptr;
    EXPECT_EQ(g.allocValue(nullptr, &ptr), 2048);
    EXPECT_EQ(g.valueCount(), 4096u);
    EXPECT_EQ(ptr, &g.value(2048).value);
}

// A value taken for the first time starts empty even when a program was set on it, or read it,
// before it was taken; the free head names the value the next allocation takes.
TEST(ViewAreaGraph, ValuesTakenForTheFirstTimeStartEmpty)
{
    CViewAreaGraph g;
    const int32_t a = g.allocValue(nullptr);
    EXPECT_EQ(g.freeHead(), a + 1);
    CViewAreaProgram readsA;
    readsA.push(kOpValue);
    readsA.push(uint32_t(a));
    g.setProgram(a + 2, readsA); // a program on a value nobody took yet
    CViewAreaProgram readsLater;
    readsLater.push(kOpValue);
    readsLater.push(uint32_t(a + 3));
    g.setProgram(a, readsLater); // a taken value reads one nobody took yet
    g.setConstant(a + 4, 5);
    ASSERT_EQ(g.value(a + 3).dependants.size(), 1u);
    ASSERT_FALSE(g.value(a + 2).program.empty());
    for (int32_t expected = a + 1; expected <= a + 4; ++expected)
    {
        double* pointer = nullptr;
        ASSERT_EQ(g.allocValue(nullptr, &pointer), expected);
        EXPECT_EQ(pointer, &g.value(expected).value);
        EXPECT_EQ(g.value(expected).value, 0) << expected;
        EXPECT_TRUE(g.value(expected).program.empty()) << expected;
        EXPECT_TRUE(g.value(expected).dependants.empty()) << expected;
        EXPECT_EQ(g.value(expected).nextFree, -1) << expected;
    }
    g.freeValue(a + 1);
    EXPECT_EQ(g.freeHead(), a + 1);
    EXPECT_EQ(g.allocValue(nullptr), a + 1);
    EXPECT_EQ(g.freeHead(), a + 5);
}

TEST(ViewAreaGraph, AreaWithSeveralChangedValuesIsQueuedOnce)
{
    CViewArea root(nullptr, nullptr, false);
    CViewAreaGraph& g = *root.graph();
    delete g.detachQueue(kQueueArrange);
    delete g.detachQueue(kQueueArrangeChildren);
    root.setWindowScale(2, 2); // doubles the maximum width and height and both scales
    EXPECT_EQ(root.var(CViewArea::kMaxW), 1999998);
    EXPECT_EQ(g.queuedAreas(kQueueArrange), std::vector<CViewArea*>{&root});
}

// Changes made inside a deferral scope end with the same values and log lines as the same changes
// made one by one: chains at the level limit, a diamond, a cycle, an input set after its reader, and
// a change repeated with the same links, then after a relink.
TEST(ViewAreaGraph, DeferredChangesEndLikeImmediateOnes)
{
    struct Run
    {
        std::vector<double> values;
        int lines = 0;
        std::string firstLine;
    };
    auto build = [](bool defer, int scenario)
    {
        GraphFixture f;
        CViewAreaGraph& g = f.g;
        std::vector<int32_t> v;
        for (int i = 0; i < 210; ++i)
            v.push_back(g.allocValue(nullptr));
        auto read = [&](std::initializer_list<int32_t> inputs, uint32_t op)
        {
            CViewAreaProgram p;
            bool first = true;
            for (int32_t in : inputs)
            {
                p.push(kOpValue);
                p.push(uint32_t(in));
                if (!first) p.push(op);
                first = false;
            }
            return p;
        };
        CConsoleWindow console;
        qrvConsole = &console;
        auto scope = [&](auto&& body)
        {
            if (defer) g.beginDeferral();
            body();
            if (defer) g.endDeferral();
        };
        switch (scenario)
        {
        case 0: // a chain one past the level limit, fed by a constant
            for (int i = 1; i <= 201; ++i)
                g.setProgram(v[size_t(i)], read({v[size_t(i) - 1]}, kOpAdd));
            scope([&] { g.setConstant(v[0], 9); });
            break;
        case 1: // diamond: 3 = 1 + 2, 1 = 0 + 0, 2 = 0 * 1; a cycle 4 = max(3, 5), 5 = 4
            scope(
                [&]
                {
                    g.setProgram(v[3], read({v[1], v[2]}, kOpAdd));
                    g.setProgram(v[1], read({v[0], v[0]}, kOpAdd));
                    g.setProgram(v[2], read({v[0], v[1]}, kOpMul));
                    g.setProgram(v[4], read({v[3], v[5]}, kOpMax2));
                    g.setProgram(v[5], read({v[4]}, kOpAdd));
                    g.setConstant(v[0], 3);
                });
            break;
        default: // the same change twice with the same links, then again after a relink
            g.setProgram(v[1], read({v[0], v[0]}, kOpMul));
            g.setProgram(v[2], read({v[1], v[0]}, kOpSub));
            scope([&] { g.setConstant(v[0], 4); });
            scope([&] { g.setConstant(v[0], 5); });
            g.setProgram(v[3], read({v[2]}, kOpAdd)); // a new reader the next change must reach
            scope([&] { g.setConstant(v[0], 6); });
            break;
        }
        qrvConsole = nullptr;
        Run r;
        for (int32_t i : v)
            r.values.push_back(g.value(i).value);
        r.lines = console.lineCount();
        if (r.lines > 0) r.firstLine = qrvStringToUtf8(console.line(0));
        return r;
    };
    for (int scenario = 0; scenario < 3; ++scenario)
    {
        const Run now = build(false, scenario), later = build(true, scenario);
        EXPECT_EQ(later.values, now.values) << scenario;
        EXPECT_EQ(later.lines, now.lines) << scenario;
        EXPECT_EQ(later.firstLine, now.firstLine) << scenario;
    }
    EXPECT_EQ(build(true, 0).values[200], 9);
    EXPECT_EQ(build(true, 0).firstLine, "Too many recursions (level 201)");
    EXPECT_EQ(build(true, 1).values[5], 24); // 3 + 6 + 3 * 6, carried round the cycle
    EXPECT_EQ(build(true, 2).values[3], 30);
}

// A program set inside a deferral scope runs when the scope ends even when nothing it reads moves:
// whether the walk reaches it first from another new program or starts from it, and whether or not
// something reads it in turn.
TEST(ViewAreaGraph, NewProgramsRunWhenTheirInputsStay)
{
    struct Case
    {
        bool inputFirst; // the input's new program is set before the reader's
        bool readerRead; // the reader has a reader of its own
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases)
    {
        for (const bool defer : {true, false})
        {
            GraphFixture f;
            CViewAreaGraph& g = f.g;
            const uint32_t base = uint32_t(f.constant(5));
            const int32_t in = g.allocValue(nullptr), reader = g.allocValue(nullptr),
                          next = g.allocValue(nullptr);
            g.setProgram(in, f.prog({kOpValue, base}));
            if (c.readerRead)
                g.setProgram(next, f.prog({kOpValue, uint32_t(reader), kOpConst, f.k(1), kOpAdd}));
            // The input's new program leaves its value as it was: nothing moves from it.
            const CViewAreaProgram sameInput = f.prog({kOpValue, base, kOpConst, f.k(1), kOpMul});
            const CViewAreaProgram readIn = f.prog({kOpValue, uint32_t(in), kOpConst, f.k(1), kOpAdd});
            if (defer) g.beginDeferral();
            if (c.inputFirst) g.setProgram(in, sameInput);
            g.setProgram(reader, readIn);
            if (!c.inputFirst) g.setProgram(in, sameInput);
            if (defer) g.endDeferral();
            const std::string at =
                std::to_string(c.inputFirst) + std::to_string(c.readerRead) + std::to_string(defer);
            EXPECT_EQ(g.value(in).value, 5) << at;
            EXPECT_EQ(g.value(reader).value, 6) << at;
            EXPECT_EQ(g.value(next).value, c.readerRead ? 7 : 0) << at;
        }
    }
}

// A change repeated over the same links runs its order again from a stored copy of the programs:
// every program shape, checked or not, must end as it does when the change is made at once.
TEST(ViewAreaGraph, RepeatedChangeEndsLikeImmediateOne)
{
    auto build = [](bool defer)
    {
        GraphFixture f;
        CViewAreaGraph& g = f.g;
        const int32_t in = f.constant(3);
        const uint32_t c0 = f.k(0), c1 = f.k(1), c2 = f.k(2), cm1 = f.k(-1), v = uint32_t(in);
        const std::vector<std::vector<uint32_t>> programs = {
            {13, v, 0, c2, 11, 12},          // plain arithmetic
            {0, c2, 13, v, 0, c1, 6},        // count 1 from a constant
            {13, v, 0, c2, 13, v, 0, c2, 6}, // max of two
            {0, c1, 0, c2, 13, v, 6},        // count read from the changing value
            {13, v, 13, v, 0, c0, 6},        // count 0 leaves two values
            {13, v, 0, cm1, 6},              // negative count
            {13, v, 11},                     // reads below the stack
            {13, v, 0, c1},                  // two values left
            {13, v, 99, 0, c2, 10},          // unknown code skipped
            {13, v, 0, 9999, 11},            // no such constant
            {13, v, 0, c2, 0, c1, 2, 4},     // divide-or
        };
        std::vector<int32_t> values;
        for (const auto& words : programs)
        {
            const int32_t x = f.constant(-7);
            CViewAreaProgram p;
            for (uint32_t w : words)
                p.push(w);
            g.setProgram(x, p);
            values.push_back(x);
        }
        std::vector<std::vector<double>> seen;
        for (double input : {1.0, 2.0, 1.0, 2.0, 1.0})
        {
            if (defer) g.beginDeferral();
            g.setConstant(in, input);
            if (defer) g.endDeferral();
            std::vector<double> now;
            for (int32_t x : values)
                now.push_back(g.value(x).value);
            seen.push_back(now);
        }
        return seen;
    };
    const auto deferred = build(true), immediate = build(false);
    EXPECT_EQ(deferred, immediate);
    EXPECT_EQ(deferred[3][0], 4);  // round(2 + 2)
    EXPECT_EQ(deferred[3][3], 2);  // max(1, 2) with the count read from the input
    EXPECT_EQ(deferred[4][10], 0); // floor(1 / 2)
    EXPECT_EQ(deferred[4][6], -7); // refused programs keep their value
}

// Long programs around the stack's size, each a sum of pushes of one input, padded with unknown codes
// to a given length: they end alike whether set at once or run from a deferred change, and only one
// that grows past the stack is refused.
TEST(ViewAreaGraph, ProgramsAroundTheStackSizeRunAlikeAtOnceAndDeferred)
{
    constexpr uint32_t kStack = CViewAreaGraph::kStackSize;
    struct Case
    {
        uint32_t pushes, adds, padding;
        double times; // the result over the input, 0 = refused
    };
    const Case cases[] = {
        {171, 170, 0, 171}, // 2 * kStack words
        {170, 169, 3, 170}, // 2 * kStack words, padded
        {171, 170, 1, 171}, // one word more
        {kStack, kStack - 1, 0, kStack},
        {kStack + 1, kStack, 0, 0}, // one entry too many
        {kStack + 1, 0, 0, 0},      // one entry too many, and no room for a sum
        {kStack + 1, kStack, 9, 0},
    };
    GraphFixture f;
    const int32_t in = f.constant(2);
    std::vector<int32_t> values;
    for (const Case& c : cases)
    {
        CViewAreaProgram p;
        for (uint32_t i = 0; i < c.padding; ++i)
            p.push(kOpShare + 1);
        for (uint32_t i = 0; i < c.pushes; ++i)
        {
            p.push(kOpValue);
            p.push(uint32_t(in));
        }
        for (uint32_t i = 0; i < c.adds; ++i)
            p.push(kOpAdd);
        const int32_t x = f.constant(-7);
        f.g.setProgram(x, p);
        values.push_back(x);
    }
    auto check = [&](double input, const char* when)
    {
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(f.g.value(values[i]).value, cases[i].times != 0 ? cases[i].times * input : -7)
                << when << " case " << i;
    };
    check(2, "at once");
    f.g.beginDeferral();
    f.g.setConstant(in, 3);
    f.g.endDeferral();
    check(3, "deferred");
    f.g.beginDeferral();
    f.g.setConstant(in, 5);
    f.g.endDeferral();
    check(5, "deferred again");
}

// A value read by more programs than its record holds inline: the links move to the heap in order,
// and unlinking or freeing readers on either side of the boundary leaves exactly the others.
TEST(ViewAreaGraph, DependantListsPastTheInlineEntries)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    const int32_t a = f.constant(1);
    std::vector<int32_t> readers;
    for (int i = 0; i < 7; ++i)
    {
        readers.push_back(g.allocValue(nullptr));
        g.setProgram(readers.back(), f.prog({kOpValue, uint32_t(a), kOpConst, f.k(10 * (i + 1)), kOpAdd}));
    }
    auto links = [&]
    {
        const CViewAreaDependants& d = g.value(a).dependants;
        return std::vector<int32_t>(d.begin(), d.end());
    };
    EXPECT_EQ(links(), readers);

    g.setProgram(readers[1], CViewAreaProgram()); // inline entry
    g.setProgram(readers[5], CViewAreaProgram()); // heap entry
    g.freeValue(readers[6]);                      // the last one
    EXPECT_EQ(links(), (std::vector<int32_t>{readers[0], readers[2], readers[3], readers[4]}));
    g.setConstant(a, 2);
    const double expected[] = {12, 21, 32, 42, 52, 61};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(g.value(readers[size_t(i)]).value, expected[i]) << i;
}

// A value's dependant list through every step between no reader, one and several: a reader that
// reads the input twice, readers emptied from either end, a list whose block lies behind another
// one, freed readers and a freed input. The list keeps link order, and a change of the input, at once
// or deferred, reaches exactly the readers linked to it.
TEST(ViewAreaGraph, DependantListsThroughOneReader)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    int32_t a = f.constant(1);
    const int32_t other = f.constant(100);
    g.setProgram(g.allocValue(nullptr), f.prog({kOpValue, uint32_t(other)}));
    int32_t r[4];
    for (int32_t& x : r)
        x = g.allocValue(nullptr);
    enum EStep
    {
        kRead,
        kReadTwice,
        kReadOther,
        kEmpty,
        kFree,
        kFreeInput,
    };
    struct SStep
    {
        EStep what;
        int reader;
        std::vector<int> expect; // readers of a, in list order
    };
    const SStep steps[] = {
        {kRead, 0, {0}},          {kReadTwice, 0, {0}}, {kRead, 1, {0, 1}},
        {kReadOther, 2, {0, 1}}, // the other input's list takes the store's end
        {kEmpty, 0, {1}},         {kRead, 0, {1, 0}},   {kRead, 2, {1, 0, 2}},
        {kRead, 3, {1, 0, 2, 3}}, // past the room of the first block
        {kEmpty, 2, {1, 0, 3}},   {kEmpty, 1, {0, 3}},  {kEmpty, 3, {0}},
        {kFree, 0, {}},           {kReadTwice, 2, {2}}, {kRead, 1, {2, 1}},
        {kFree, 2, {1}},          {kEmpty, 1, {}},      {kRead, 0, {0}},
        {kFreeInput, 0, {}},      {kRead, 3, {3}},
    };
    enum EReads
    {
        kNothing,
        kA,
        kATwice,
        kOther,
    };
    EReads reads[4] = {};
    double expected[4] = {};
    double input = 1;
    auto valueOf = [&](EReads what, double previous) {
        return what == kA ? input : what == kATwice ? 2 * input : what == kOther ? 100 : previous;
    };
    for (size_t step = 0; step < std::size(steps); ++step)
    {
        const SStep& s = steps[step];
        SCOPED_TRACE(step);
        const int32_t reader = r[s.reader];
        switch (s.what)
        {
        case kRead:
        case kReadTwice:
        case kReadOther:
            reads[s.reader] = s.what == kRead ? kA : s.what == kReadTwice ? kATwice : kOther;
            g.setProgram(reader, s.what == kRead ? f.prog({kOpValue, uint32_t(a)})
                                 : s.what == kReadOther
                                     ? f.prog({kOpValue, uint32_t(other)})
                                     : f.prog({kOpValue, uint32_t(a), kOpValue, uint32_t(a), kOpAdd}));
            expected[s.reader] = valueOf(reads[s.reader], 0);
            break;
        case kEmpty:
            g.setProgram(reader, CViewAreaProgram());
            reads[s.reader] = kNothing;
            break;
        case kFree:
            g.freeValue(reader);
            r[s.reader] = g.allocValue(nullptr);
            reads[s.reader] = kNothing;
            expected[s.reader] = 0;
            break;
        case kFreeInput:
            g.freeValue(a);
            a = f.constant(input);
            for (EReads& x : reads)
                if (x == kA || x == kATwice) x = kNothing;
            break;
        }
        std::vector<int> links;
        for (uint32_t d : g.value(a).dependants)
            links.push_back(int(std::find(std::begin(r), std::end(r), int32_t(d)) - std::begin(r)));
        EXPECT_EQ(links, s.expect);
        input = double(step + 2);
        const bool defer = step % 2 != 0;
        if (defer) g.beginDeferral();
        g.setConstant(a, input);
        if (defer) g.endDeferral();
        for (int i = 0; i < 4; ++i)
        {
            expected[i] = valueOf(reads[i], expected[i]);
            EXPECT_EQ(g.value(r[i]).value, expected[i]) << i;
        }
    }
}

// A program of two words links the value it reads and nothing else: a constant whose pool index is
// also a value's index, an unknown value and an operation before a stray word link nothing. So at
// once and inside a deferred pass, into a value without a program and into one whose program read
// another value, whose link goes; a program that fails keeps what the value held.
TEST(ViewAreaGraph, TwoWordProgramsLinkOnlyTheValueTheyRead)
{
    for (const bool deferred : {false, true})
        for (const bool replaced : {false, true})
        {
            SCOPED_TRACE(std::string(deferred ? "deferred" : "at once") + (replaced ? ", replaced" : ""));
            GraphFixture f;
            CViewAreaGraph& g = f.g;
            const int32_t a = f.constant(5);
            const uint32_t pooled = f.k(7);
            ASSERT_EQ(uint32_t(a), pooled);
            const int32_t b = f.constant(9);
            const double kept = replaced ? 9 : 0;
            struct SCase
            {
                uint32_t first, second;
                double value; // after the program is set
            };
            const SCase cases[] = {
                {kOpValue, uint32_t(a), 5},
                {kOpConst, pooled, 7},
                {kOpValue, 0xFFFFFFu, kept},
                {kOpHalf, uint32_t(a), kept},
            };
            std::vector<int32_t> readers;
            for (size_t i = 0; i < std::size(cases); ++i)
            {
                readers.push_back(g.allocValue(nullptr));
                if (replaced) g.setProgram(readers.back(), f.prog({kOpValue, uint32_t(b)}));
            }
            if (deferred) g.beginDeferral();
            for (size_t i = 0; i < std::size(cases); ++i)
                g.setProgram(readers[i], f.prog({cases[i].first, cases[i].second}));
            if (deferred) g.endDeferral();
            for (size_t i = 0; i < std::size(cases); ++i)
                EXPECT_EQ(g.value(readers[i]).value, cases[i].value) << i;
            const CViewAreaDependants d = g.value(a).dependants;
            EXPECT_EQ(std::vector<int32_t>(d.begin(), d.end()), std::vector<int32_t>{readers[0]});
            EXPECT_TRUE(g.value(b).dependants.empty());
            g.setConstant(a, 6);
            g.setConstant(b, 10);
            const double after[] = {6, 7, kept, kept};
            for (size_t i = 0; i < std::size(cases); ++i)
                EXPECT_EQ(g.value(readers[i]).value, after[i]) << i;
        }
}

// Programs with more inputs than linking takes in one go link each input once, in the order they
// are set, whether a repeat is far from its first read or straddles the edge of a batch; constant
// operands (pool indices that are also value indices), an unknown value and a last operation without
// its operand link nothing.
TEST(ViewAreaGraph, LongProgramsLinkEachInputOnce)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    std::vector<int32_t> inputs;
    for (int i = 0; i < 70; ++i)
        inputs.push_back(f.constant(i + 1));
    auto range = [](int from, int to)
    {
        std::vector<int> r;
        for (int i = from; i < to; ++i)
            r.push_back(i);
        return r;
    };
    auto join = [](std::vector<int> a, const std::vector<int>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct SCase
    {
        const char* name;
        std::vector<int> reads; // input numbers in read order
        bool constants;         // a constant added after each read
        bool badTail;           // an unknown value, then an operation without its operand
    };
    const SCase cases[] = {
        {"twice, far apart", join(range(0, 70), range(0, 70)), false, false},
        {"repeats over the batch edge", join(join(range(0, 63), {63, 63, 63, 64, 64}), range(65, 70)), false,
         false},
        {"constants between", join(range(30, 70), range(0, 30)), true, false},
        {"bad tail", range(0, 66), false, true},
    };
    std::map<int32_t, std::vector<int32_t>> expect;
    std::vector<int32_t> readers;
    for (const SCase& c : cases)
    {
        const int32_t r = g.allocValue(nullptr);
        readers.push_back(r);
        CViewAreaProgram p;
        for (size_t t = 0; t < c.reads.size(); ++t)
        {
            const int32_t in = inputs[size_t(c.reads[t])];
            p.push(kOpValue);
            p.push(uint32_t(in));
            if (t > 0) p.push(kOpAdd);
            if (c.constants)
            {
                p.push(kOpConst);
                p.push(f.k(0.25 * double(t + 1)));
                p.push(kOpAdd);
            }
            auto& list = expect[in];
            if (list.empty() || list.back() != r) list.push_back(r);
        }
        if (c.badTail)
            for (uint32_t w : {uint32_t(kOpValue), 0xFFFFFFu, uint32_t(kOpAdd), uint32_t(kOpValue)})
                p.push(w);
        g.setProgram(r, std::move(p));
    }
    for (const int32_t in : inputs)
    {
        const CViewAreaDependants d = g.value(in).dependants;
        EXPECT_EQ(std::vector<int32_t>(d.begin(), d.end()), expect[in]) << in;
    }
    for (int scale : {1, 3})
    {
        if (scale != 1)
            for (size_t i = 0; i < inputs.size(); ++i)
                g.setConstant(inputs[i], double(i + 1) * scale);
        for (size_t n = 0; n < std::size(cases); ++n)
        {
            double sum = 0;
            for (size_t t = 0; t < cases[n].reads.size(); ++t)
                sum +=
                    double(cases[n].reads[t] + 1) * scale + (cases[n].constants ? 0.25 * double(t + 1) : 0);
            EXPECT_EQ(g.value(readers[n]).value, cases[n].badTail ? 0 : sum) << cases[n].name << " " << scale;
        }
    }
}

// A value marked as a shared expression stands between its inputs and its readers without adding a
// recursion level, at once and in deferred runs (the first from the walk, the later ones from the
// stored order): 200 plain links still end, 201 still stop at the limit.
TEST(ViewAreaGraph, SharedExpressionAddsNoRecursionLevel)
{
    for (int length : {200, 201})
        for (bool defer : {false, true})
        {
            CViewAreaGraph g;
            std::vector<int32_t> chain{g.allocValue(nullptr)};
            for (int i = 0; i < length + 1; ++i)
            {
                const int32_t v = g.allocValue(nullptr);
                CViewAreaProgram p;
                if (i == length / 2) p.push(kOpShare);
                p.push(kOpValue);
                p.push(uint32_t(chain.back()));
                g.setProgram(v, p);
                chain.push_back(v);
            }
            for (double input : {9.0, 4.0, 9.0})
            {
                CConsoleWindow console;
                qrvConsole = &console;
                if (defer) g.beginDeferral();
                g.setConstant(chain[0], input);
                if (defer) g.endDeferral();
                qrvConsole = nullptr;
                const std::string what =
                    std::to_string(length) + (defer ? " deferred " : " at once ") + std::to_string(input);
                EXPECT_EQ(g.value(chain[201]).value, input) << what;
                if (length == 200)
                    EXPECT_EQ(console.lineCount(), 0) << what;
                else
                {
                    EXPECT_EQ(g.value(chain[202]).value, 0) << what;
                    ASSERT_EQ(console.lineCount(), 1) << what;
                    EXPECT_EQ(qrvStringToUtf8(console.line(0)), "Too many recursions (level 201)") << what;
                }
            }
        }
}

// A reader of a shared expression sees what it would have computed from the expression itself: a
// change of the shared value too small for the change test still reaches a reader whose own result
// changes far more, at once and in the deferred run.
TEST(ViewAreaGraph, ReadersOfASharedExpressionSeeEveryChangeOfIt)
{
    for (bool defer : {false, true})
    {
        GraphFixture f;
        CViewAreaGraph& g = f.g;
        // A tiny input added to a large one moves the sum by about one unit in its last place.
        const int32_t input = f.constant(0.0);
        const int32_t big = f.constant(1e6);
        const int32_t shared = g.allocValue(nullptr);
        g.setProgram(shared, f.prog({kOpShare, kOpValue, uint32_t(input), kOpValue, uint32_t(big), kOpAdd}));
        const int32_t reader = g.allocValue(nullptr);
        g.setProgram(reader, f.prog({kOpValue, uint32_t(shared), kOpValue, uint32_t(big), kOpSub}));
        const int32_t direct = g.allocValue(nullptr);
        g.setProgram(direct, f.prog({kOpValue, uint32_t(input), kOpValue, uint32_t(big), kOpAdd,
                                     kOpValue, uint32_t(big), kOpSub}));
        ASSERT_EQ(g.value(reader).value, 0.0);
        for (double next : {1e-10, 0.0, 3e-10})
        {
            if (defer) g.beginDeferral();
            g.setConstant(input, next);
            if (defer) g.endDeferral();
            EXPECT_EQ(g.value(direct).value != 0.0, next != 0.0) << next;
            EXPECT_EQ(g.value(reader).value, g.value(direct).value) << (defer ? "deferred " : "at once ") << next;
        }
    }
}

// A moved program hands over its words, held inline or on the heap, and leaves its source empty and
// reusable without touching what it handed over.
TEST(ViewAreaGraph, MovedProgramsKeepTheirWords)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    const int32_t a = f.constant(2);
    for (int terms : {3, 9}) // 11 and 35 words
    {
        CViewAreaProgram p = f.prog({kOpValue, uint32_t(a)});
        for (int i = 1; i < terms; ++i)
            for (uint32_t w : {uint32_t(kOpValue), uint32_t(a), uint32_t(kOpAdd)})
                p.push(w);
        p.push(kOpRound);
        const CViewAreaProgram copy = p;
        const int32_t v = g.allocValue(nullptr);
        g.setProgram(v, std::move(p));
        EXPECT_TRUE(p.empty()) << terms;
        for (int i = 0; i < 40; ++i)
            p.push(kOpSub);
        const CViewAreaProgramView held = g.value(v).program;
        ASSERT_EQ(held.size(), copy.size()) << terms;
        EXPECT_TRUE(std::equal(held.begin(), held.end(), copy.begin())) << terms;
        EXPECT_EQ(g.value(v).value, 2.0 * terms) << terms;
        g.setConstant(a, 3);
        EXPECT_EQ(g.value(v).value, 3.0 * terms) << terms;
        g.setConstant(a, 2);
        g.freeValue(v);
    }
}

// Programs replaced again and again, longer, shorter, emptied, or with their value freed and taken
// again, keep exactly their latest words and links while the words of the old ones are reclaimed.
TEST(ViewAreaGraph, ReplacedProgramsKeepTheirLatestWords)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    const int32_t a = f.constant(1);
    std::vector<int32_t> values(300);
    std::vector<std::vector<uint32_t>> expect(values.size());
    std::vector<double> sums(values.size(), 0);
    for (int32_t& v : values)
        v = g.allocValue(nullptr);
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto check = [&](int round)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            const CViewAreaProgramView held = g.value(values[i]).program;
            ASSERT_EQ(std::vector<uint32_t>(held.begin(), held.end()), expect[i]) << round << " " << i;
        }
    };
    for (int round = 0; round < 20000; ++round)
    {
        const uint32_t i = next(uint32_t(values.size()));
        const uint32_t what = next(10);
        if (what == 0)
        {
            g.freeValue(values[i]);
            values[i] = g.allocValue(nullptr);
            expect[i].clear();
        }
        else if (what == 1)
        {
            g.setProgram(values[i], CViewAreaProgram());
            expect[i].clear();
        }
        else
        {
            // a + c1 + c2 + ...: each program's words differ from its neighbours'.
            CViewAreaProgram p = f.prog({kOpValue, uint32_t(a)});
            double sum = 0;
            for (uint32_t t = next(14); t > 0; --t)
            {
                const double c = double(next(40));
                sum += c;
                for (uint32_t w : {uint32_t(kOpConst), f.k(c), uint32_t(kOpAdd)})
                    p.push(w);
            }
            expect[i].assign(p.begin(), p.end());
            sums[i] = sum;
            if (what & 1)
                g.setProgram(values[i], p);
            else
                g.setProgram(values[i], std::move(p));
        }
        if (round % 1000 == 999) check(round);
    }
    check(-1);
    g.setConstant(a, 2);
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (!expect[i].empty())
        {
            EXPECT_EQ(g.value(values[i]).value, 2 + sums[i]) << i;
        }
    }
}

TEST(ViewAreaGraph, ValuesFreedInTeardownQueueNoGoneOwner)
{
    // A value freed while the graph is torn down keeps its links; a pass run after must not queue the
    // area that owned it, directly or from an order built while that area stood.
    for (const bool defer : {false, true})
    {
        SCOPED_TRACE(defer ? "deferred" : "direct");
        CViewArea owner(nullptr, nullptr, false);
        CViewAreaGraph& g = *owner.graph();
        delete g.detachQueue(kQueueArrange); // what construction queued
        const int32_t a = g.allocValue(nullptr);
        const int32_t b = g.allocValue(&owner);
        CViewAreaProgram p;
        p.push(13);
        p.push(uint32_t(a));
        g.setProgram(b, p);
        auto pass = [&](double v) {
            if (defer) g.beginDeferral();
            g.setConstant(a, v);
            if (defer) g.endDeferral();
        };
        // Twice: the second run of the same order keeps it, owners included.
        for (double v : {1.0, 2.0, 3.0})
            pass(v);
        EXPECT_EQ(g.value(b).value, 3);
        EXPECT_EQ(g.queuedAreas(kQueueArrange), std::vector<CViewArea*>{&owner});
        delete g.detachQueue(kQueueArrange);
        g.beginTeardown();
        g.freeValue(b);
        pass(4);
        EXPECT_EQ(g.queue(kQueueArrange), nullptr);
    }
}

// Long programs on one page fill its word store many times over its first room, then half of them
// are rebuilt longer, moving to the end and leaving the old words to be squeezed out: every program
// keeps its words and computes its sum throughout.
TEST(ViewAreaGraph, ProgramsKeepTheirWordsWhileTheirStoreGrows)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    const int32_t a = f.constant(1);
    std::vector<int32_t> values(2000);
    for (int32_t& v : values)
        v = g.allocValue(nullptr);
    std::vector<std::vector<uint32_t>> expect(values.size());
    std::vector<double> sums(values.size());
    auto set = [&](size_t i, uint32_t terms)
    {
        CViewAreaProgram p = f.prog({kOpValue, uint32_t(a)});
        double sum = 0;
        for (uint32_t t = 0; t < terms; ++t)
        {
            const double c = double((i * 7 + t) % 50);
            sum += c;
            for (uint32_t w : {uint32_t(kOpConst), f.k(c), uint32_t(kOpAdd)})
                p.push(w);
        }
        expect[i].assign(p.begin(), p.end());
        sums[i] = sum;
        g.setProgram(values[i], std::move(p));
    };
    auto check = [&](int step)
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            if (expect[i].empty()) continue;
            const CViewAreaProgramView held = g.value(values[i]).program;
            ASSERT_EQ(std::vector<uint32_t>(held.begin(), held.end()), expect[i]) << step << " " << i;
            ASSERT_EQ(g.value(values[i]).value, 1 + sums[i]) << step << " " << i;
        }
    };
    for (size_t i = 0; i < values.size(); ++i)
    {
        set(i, 10 + uint32_t(i % 37)); // 32 to 140 words: about 170,000 in all
        if (i % 250 == 249) check(int(i));
    }
    for (int pass = 0; pass < 3; ++pass)
    {
        for (size_t i = size_t(pass) % 2; i < values.size(); i += 2)
            set(i, uint32_t(expect[i].size() / 3) + 1);
        check(2000 + pass);
    }
    g.setConstant(a, 3);
    for (size_t i = 0; i < values.size(); ++i)
        sums[i] += 2;
    check(-1);
}

// Readers set, replaced, emptied and freed at random over inputs that are themselves freed and taken
// again: every value's dependant list equals a plain reference throughout (order included) while the
// lists grow, move, shrink and are squeezed together, and a change of each input reaches exactly the
// readers linked to it.
TEST(ViewAreaGraph, DependantListsFollowRandomRelinking)
{
    GraphFixture f;
    CViewAreaGraph& g = f.g;
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // Readers on both sides of a page boundary, inputs in between.
    std::vector<int32_t> readers(2100), inputs(40);
    for (size_t i = 0; i < 1500; ++i)
        readers[i] = g.allocValue(nullptr);
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i] = f.constant(double(i + 1));
    for (size_t i = 1500; i < readers.size(); ++i)
        readers[i] = g.allocValue(nullptr);
    std::map<int32_t, std::vector<int32_t>> links;   // the reference, by value
    std::map<int32_t, std::vector<int32_t>> readsOf; // distinct inputs of each reader, in link order
    std::map<int32_t, std::vector<uint32_t>> words;  // each reader's program
    auto unlink = [&](int32_t r)
    {
        for (int32_t in : readsOf[r])
        {
            auto& l = links[in];
            l.erase(std::find(l.begin(), l.end(), r));
        }
        readsOf[r].clear();
    };
    auto drop = [&](int32_t v)
    {
        for (int32_t d : std::vector<int32_t>(links[v]))
        {
            unlink(d);
            words[d].clear();
        }
        unlink(v);
        words[v].clear();
        links[v].clear();
        g.freeValue(v);
    };
    auto check = [&](int round)
    {
        for (const auto& [v, expect] : links)
        {
            const CViewAreaDependants d = g.value(v).dependants;
            ASSERT_EQ(std::vector<int32_t>(d.begin(), d.end()), expect) << round << " " << v;
        }
    };
    for (int round = 0; round < 30000; ++round)
    {
        const uint32_t what = next(40);
        if (what == 0)
        {
            const size_t i = next(uint32_t(inputs.size()));
            drop(inputs[i]);
            inputs[i] = f.constant(double(i + 1));
            ASSERT_TRUE(g.value(inputs[i]).dependants.empty());
            continue;
        }
        const size_t i = next(uint32_t(readers.size()));
        const int32_t r = readers[i];
        if (what < 4)
        {
            drop(r);
            readers[i] = g.allocValue(nullptr);
            ASSERT_TRUE(g.value(readers[i]).dependants.empty());
        }
        else if (what < 8)
        {
            g.setProgram(r, CViewAreaProgram());
            unlink(r);
            words[r].clear();
        }
        else
        {
            // One to eight terms, an input now and then read twice.
            CViewAreaProgram p;
            std::vector<int32_t> reads;
            for (uint32_t t = 0, n = 1 + next(8); t < n; ++t)
            {
                const int32_t in = inputs[next(uint32_t(inputs.size()))];
                for (uint32_t w : {uint32_t(kOpValue), uint32_t(in)})
                    p.push(w);
                if (t > 0) p.push(kOpAdd);
                if (std::find(reads.begin(), reads.end(), in) == reads.end()) reads.push_back(in);
            }
            const std::vector<uint32_t> held(p.begin(), p.end());
            g.setProgram(r, p);
            if (held != words[r])
            {
                unlink(r);
                for (int32_t in : reads)
                    links[in].push_back(r);
                readsOf[r] = reads;
                words[r] = held;
            }
        }
        if (round % 1000 == 999) check(round);
    }
    check(-1);
    // Each input moves by its own power of two: a reader's sum tells which inputs reached it.
    for (size_t i = 0; i < inputs.size(); ++i)
        g.setConstant(inputs[i], double(i + 1) + std::ldexp(1.0, int(i)));
    for (int32_t r : readers)
    {
        if (words[r].empty()) continue;
        double expect = 0;
        for (size_t w = 0; w + 1 < words[r].size(); ++w)
            if (words[r][w] == kOpValue)
            {
                const size_t i = size_t(std::find(inputs.begin(), inputs.end(), int32_t(words[r][++w])) - inputs.begin());
                expect += double(i + 1) + std::ldexp(1.0, int(i));
            }
        ASSERT_EQ(g.value(r).value, expect) << r;
    }
}

// Tests of how the converting, writing and reading threads share the
// processors the program may run on.
#include "host_io.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// A set of processors, written out for a failure message.
std::string listed(const cpu_set_t& set)
{
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (CPU_ISSET(cpu, &set))
            out += (out.empty() ? "" : " ") + std::to_string(cpu);
    }
    return "{" + out + "}";
}

struct split_case {
    const char* note;
    std::vector<int> allowed;
    int here;
    // The three groups: converting, writing, reading.
    std::vector<int> groups[3];
};

const split_case splits[] = {
    {"fifteen processors", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 4,
     {{4, 7, 10, 13, 1}, {5, 8, 11, 14, 2}, {6, 9, 12, 0, 3}}},
    {"three processors", {0, 1, 2}, 1, {{1}, {2}, {0}}},
    {"two processors: the reader shares the writer's", {0, 1}, 0, {{0}, {1}, {1}}},
    {"a sparse set", {2, 5, 9, 40, 41}, 40, {{40, 5}, {41, 9}, {2}}},
    {"dealt around the end of the numbers", {0, 1, CPU_SETSIZE - 1}, CPU_SETSIZE - 1,
     {{CPU_SETSIZE - 1}, {0}, {1}}},
};

TEST(ProcessorPlan, EachThreadGetsItsOwnShareAndTheConverterKeepsItsProcessor)
{
    for (const split_case& sc : splits) {
        SCOPED_TRACE(sc.note);
        processor_plan plan;
        CPU_ZERO(&plan.allowed);
        for (int cpu : sc.allowed)
            CPU_SET(cpu, &plan.allowed);
        plan.here = sc.here;
        for (processor_group g : {converting_group, writing_group, reading_group}) {
            cpu_set_t expected;
            CPU_ZERO(&expected);
            for (int cpu : sc.groups[g])
                CPU_SET(cpu, &expected);
            cpu_set_t got;
            split_processors(plan, g, got);
            EXPECT_TRUE(CPU_EQUAL(&got, &expected)) << "group " << g << ": " << listed(got) << " instead of "
                                                    << listed(expected);
        }
    }
}

// With a single processor allowed there is nothing to share out, and the
// plan says so.
TEST(ProcessorPlan, NoPlanOnOneProcessor)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    processor_plan plan;
    init_processor_plan(plan);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(plan.here, -1);
}

} // namespace

// The stop signals, each alike: the first asks for a stop and the program
// goes on; a second one ends it at once, as its default action does.
#include "decode/input/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

using namespace tarnwik::decode;

namespace {

TEST(stop_signals, the_first_asks_for_a_stop_and_a_second_ends_the_run)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                catch_stop_signals();
                if (stop_requested())
                    std::_Exit(2);
                std::raise(sig);
                if (!stop_requested())
                    std::_Exit(3);
                std::raise(SIGHUP);
                std::_Exit(4); // not reached: the second signal ends the run
            },
            testing::KilledBySignal(SIGHUP), "");
    }
}

} // namespace

#include "transports/writesizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using std::chrono::milliseconds;

const auto quickly = milliseconds(1);
const auto waiting = milliseconds(2000);

// Writes never exceed an eighth of what went out quickly before them (or the smallest), so the
// first write that waits for a slow link is small; a fast link reaches the largest writes.
TEST(WriteSizing, GrowsOnlyWithWhatWentOutQuickly)
{
    WriteSizing sizing;
    EXPECT_EQ(sizing.next(), WriteSizing::smallest);
    std::uint64_t takenQuickly = 0;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 200; ++i) {
        const std::size_t size = sizing.next();
        EXPECT_LE(size, std::max<std::uint64_t>(WriteSizing::smallest, takenQuickly / 8));
        sizes.push_back(size);
        sizing.taken(size, quickly);
        takenQuickly += size;
    }
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    EXPECT_EQ(sizes.back(), WriteSizing::largest);
}

// Once the link makes writes wait, a few waits bring the writes down to the smallest, and they
// stay there while it keeps them waiting; quick writes make them grow again.
TEST(WriteSizing, ShrinksWhileTheLinkKeepsWritesWaiting)
{
    WriteSizing sizing;
    for (int i = 0; i < 200; ++i)
        sizing.taken(sizing.next(), quickly);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 10; ++i) {
        sizes.push_back(sizing.next());
        sizing.taken(sizes.back(), waiting);
    }
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    EXPECT_EQ(sizes[3], WriteSizing::smallest);
    EXPECT_EQ(sizes.back(), WriteSizing::smallest);
    for (int i = 0; i < 200; ++i)
        sizing.taken(sizing.next(), quickly);
    EXPECT_EQ(sizing.next(), WriteSizing::largest);
}

// A single wait (a busy machine) does not throw a fast link back to the smallest writes.
TEST(WriteSizing, OneWaitOnAFastLinkCostsLittle)
{
    WriteSizing sizing;
    for (int i = 0; i < 200; ++i)
        sizing.taken(sizing.next(), quickly);
    sizing.taken(sizing.next(), waiting);
    EXPECT_GT(sizing.next(), WriteSizing::smallest);
}

} // namespace

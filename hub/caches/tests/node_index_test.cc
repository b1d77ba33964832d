/*
 * Tests look-ups by name in WSQL_NodeIndex, first on one thread and then with three readers
 * running beside one adder. The test's vector owns the nodes and the index gets plain pointers, so
 * a look-up is right when it returns the very pointer the vector holds at the same number.
 */
#include "hub/caches/node_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/caches/cache_objects.h"

namespace {

std::string NameOf(int i) { return "NODE" + std::to_string(i) + ":LZ"; }

TEST(NodeIndex, FindsEveryNodeAddedThroughItsGrowthAndKeepsTheFirstOfAName) {
  WSQL_NodeIndex index;
  std::vector<std::unique_ptr<Node>> nodes;
  constexpr int kNodes = 5000;  // many times the first table
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<Node>(NameOf(i).c_str()));
    ASSERT_TRUE(index.add(nodes.back().get()));
  }
  for (int i = 0; i < kNodes; ++i) EXPECT_EQ(index.find(NameOf(i).c_str()), nodes[i].get()) << i;
  EXPECT_EQ(index.find("NODE5000:LZ"), nullptr);
  EXPECT_EQ(index.find(""), nullptr);
  EXPECT_EQ(index.find(nullptr), nullptr);

  // A second node of the same name is accepted, yet the look-up still gives the one added first.
  Node second(NameOf(7).c_str());
  EXPECT_TRUE(index.add(&second));
  EXPECT_EQ(index.find(NameOf(7).c_str()), nodes[7].get());
}

TEST(NodeIndex, ReadersWhileANodeIsAddedFindItWholeOrNotAtAll) {
  // One adder (holding the cache lock in real use), readers without any
  // lock: a reader finds every node added before it looked, across the
  // tables replaced while it probes.
  WSQL_NodeIndex index;
  constexpr int kNodes = 20000;
  std::vector<std::unique_ptr<Node>> nodes;
  // Every node exists before a reader starts, so the readers may use the vector without a lock;
  // only the index changes meanwhile.
  for (int i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<Node>(NameOf(i).c_str()));
  std::atomic<int> added{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      // The round < 2 part lets a reader that starts after the last add still make one pass over
      // the full index.
      for (int round = 0; added.load(std::memory_order_acquire) < kNodes || round < 2; ++round) {
        int known = added.load(std::memory_order_acquire);
        // Reader 1 probes 1, 98, 195 and so on below known.
        for (int i = r; i < known; i += 97) {
          Node* found = index.find(NameOf(i).c_str());
          if (found != nodes[i].get() || std::string(found ? found->getName() : "") != NameOf(i)) ++wrong;
        }
        if (known == kNodes) break;
      }
    });
  }
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(index.add(nodes[i].get()));
    // Stored after the add and paired with the readers' acquire load: whoever reads i + 1 may
    // expect nodes 0 to i.
    added.store(i + 1, std::memory_order_release);
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

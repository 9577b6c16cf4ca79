// The recursive accessibility node record.
#include <gtest/gtest.h>

#include <string>

#include "common/WireSamples.hpp"

using namespace vantora::ipc;

namespace {

// A chain of `depth` nodes, each the only child of the one above, as JSON text.
std::string nestedNodeText(int depth) {
    // Each level adds this opening and later the two characters "]}", which is what the reserve
    // below counts. Depth 2 gives two openings followed by "]}]}", and the innermost children
    // array stays empty.
    const std::string open = R"({"role":"AXGroup","enabled":true,"focused":false,"actions":[],"child_count":1,"children":[)";
    std::string text;
    text.reserve(depth * (open.size() + 2));
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += "]}";
    return text;
}

}  // namespace

// An absent field has to be missing from the object, not written as null, and reading the shorter
// object must restore an equal node.
TEST(AXNode, AbsentOptionalsAreLeftOut) {
    AXNodeDTO bare = samples::axLeaf("x");
    bare.title.reset();
    Json json = toJson(bare);
    for (const char* key : {"ref", "subrole", "title", "description", "frame"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    auto back = fromJson<AXNodeDTO>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bare);
}

TEST(AXNode, SnapshotWithThreeLevelsOfChildrenReadsBackEqual) {
    UISnapshotDTO snapshot = samples::uiSnapshot();
    AXNodeDTO middle = samples::axNode();
    // The new leaf hangs below the second child of middle, which needs axNode to supply at least
    // two children. The path is root, middle, its child, "deep".
    middle.children[1].children = {samples::axLeaf("deep")};
    snapshot.root.children = {middle, samples::axLeaf("side")};
    // Going through dump and parse tests the text form too, not just the conversion to and from
    // the tree.
    auto back = fromJson<UISnapshotDTO>(Json::parse(toJson(snapshot).dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, snapshot);
    EXPECT_EQ(back->root.children[0].children[1].children[0].title, "deep");
}

TEST(AXNode, OneBadNodeAnywhereMakesTheSnapshotUnreadable) {
    Json json = toJson(samples::uiSnapshot());
    // "press" at index 0 is accepted and "showmenu" at index 1 is not, so the error path has to
    // end in actions[1]. One unknown action deep in the tree fails the whole snapshot.
    json["root"]["children"][1]["actions"] = {"press", "showmenu"};
    auto snapshot = fromJson<UISnapshotDTO>(json);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().path, "root.children[1].actions[1]");
}

// 20,000 levels is more than a 1 MiB frame can carry.
TEST(AXNode, NestingDepthIsBounded) {
    struct Case {
        int depth;
        bool readable;
    };
    // The limit lies between 512 and 513 nodes, counting the outermost. The very deep case must
    // end with the same reason as the one just past the limit, not by exhausting the stack.
    for (const auto& c : {Case{512, true}, Case{513, false}, Case{20000, false}}) {
        auto node = fromJson<AXNodeDTO>(Json::parse(nestedNodeText(c.depth)));
        EXPECT_EQ(node.has_value(), c.readable) << "depth " << c.depth;
        if (!c.readable) {
            EXPECT_EQ(node.error().reason, "nodes nested too deeply") << "depth " << c.depth;
        }
    }
}

TEST(AXNode, FrameFromRectangleCopiesOriginAndSize) {
    EXPECT_EQ(toJson(AXFrameDTO::fromRectangle(10, 20, 300, 40)),
              (Json{{"x", 10.0}, {"y", 20.0}, {"width", 300.0}, {"height", 40.0}}));
}

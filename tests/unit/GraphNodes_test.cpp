/*
 * Checks TGraphNode as an ordered tree: children stay in the order they were added, are reached by
 * index, sibling or name, and go together with their subtree when deleted. Each test builds its
 * tree below a root on the stack, whose level is 0 and which has no parent.
 */
#include "ftp/GraphNodes.h"

#include <gtest/gtest.h>

TEST(TGraphNode, LevelsSiblingsAndIndexes) {
    TGraphNode root;
    EXPECT_EQ(root.Level(), 0);
    EXPECT_EQ(root.NextSibling(), nullptr);
    EXPECT_EQ(root.IndexInParent(), -1);
    EXPECT_TRUE(root.Name.IsUnassigned());
    root.AddChild("a", "");
    root.AddChild("b", "");
    TGraphNode* a = root.FirstChild();
    EXPECT_EQ(a->Level(), 1);
    EXPECT_EQ(a->Parent, &root);
    EXPECT_EQ(a->NextSibling(), root.LastChild());
    EXPECT_EQ(root.LastChild()->NextSibling(), nullptr);
    EXPECT_EQ(root.LastChild()->IndexInParent(), 1);
    a->AddChild("a1", 7);
    EXPECT_EQ(a->FirstChild()->Level(), 2);
    EXPECT_EQ(a->FirstChild()->Data, vek::Variant(7));
    EXPECT_EQ(root.GetChild(2), nullptr);
    EXPECT_EQ(root.GetChild(-1), nullptr);
}

TEST(TGraphNode, DeleteAndClearChildren) {
    TGraphNode root;
    root.ClearChildren();
    EXPECT_EQ(root.Count(), 0);
    for (const char* name : {"a", "b", "c"}) root.AddChild(name, "");
    // An index outside the children is ignored, so the three nodes stay.
    root.DeleteChild(5);
    root.DeleteChild(-1);
    EXPECT_EQ(root.Count(), 3);
    root.DeleteChild(1);
    EXPECT_EQ(root.LastChild()->Name.AsString(), "c");
    root.ClearChildren();
    EXPECT_EQ(root.Count(), 0);
    EXPECT_EQ(root.FirstChild(), nullptr);
    root.AddChild("again", "");
    EXPECT_EQ(root.Count(), 1);
}

TEST(TGraphNode, DeletingANodeReleasesItsSubtree) {
    // Run under the sanitizers, a node left behind fails the run as a leak.
    TGraphNode root;
    root.AddChild("a", "");
    root.FirstChild()->AddChild("b", "");
    root.FirstChild()->FirstChild()->AddChild("c", "");
    root.DeleteChild(0);
    EXPECT_EQ(root.Count(), 0);
}

TEST(TGraphNode, ChildrenStayTheSameNodesAndAreFoundByName) {
    TGraphNode root;
    // The names repeat after 500, so index 700 is n200 again, and FindChild returns the first of
    // the two. Deleting index 200 moves the second to 699, while the pointer to it stays valid.
    for (int i = 0; i < 1000; ++i) root.AddChild("n" + std::to_string(i % 500), "");
    root.AddChild(7, "not a text");
    EXPECT_EQ(root.Count(), 1001);
    TGraphNode* child = root.GetChild(700);
    EXPECT_EQ(child->Name.AsString(), "n200");
    EXPECT_EQ(root.GetChild(700), child);
    EXPECT_EQ(child->IndexInParent(), 700);
    EXPECT_EQ(child->NextSibling()->Name.AsString(), "n201");
    EXPECT_EQ(root.FindChild("n200"), root.GetChild(200));
    root.DeleteChild(200);
    EXPECT_EQ(root.FindChild("n200"), child);
    EXPECT_EQ(child->IndexInParent(), 699);
    child->Name = "renamed";
    EXPECT_EQ(root.FindChild("renamed"), child);
    EXPECT_EQ(root.FindChild("n200"), nullptr);
    // The last child is named by the number 7, which the text "7" doesn't match.
    EXPECT_EQ(root.FindChild("7"), nullptr);
    EXPECT_EQ(root.LastChild()->Name, vek::Variant(7));
    EXPECT_EQ(root.LastChild()->Data.AsString(), "not a text");
    child->AddChild("grandchild", "");
    EXPECT_EQ(root.GetChild(699)->FirstChild()->Level(), 2);
    TGraphNode stray;
    // Setting Parent alone doesn't enter a node among the parent's children, so it has no index
    // there.
    stray.Parent = &root;
    EXPECT_EQ(stray.IndexInParent(), -1);
}

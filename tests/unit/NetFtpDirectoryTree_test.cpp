/*
 * Checks TGraphNode and the TNetFtpDirectoryTree built on it. The tree is fed with paths through
 * AddDirectoryNode or with server listings through PopulateFileList; both add nodes below
 * RootNode(), which the tests read back as a list of names. The directory style set beforehand
 * decides how paths and lines are read. The last test covers the link between a tree and its
 * client, which either side can reach through a pointer.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ftp/GraphNodes.h"
#include "ftp/NetFtp.h"
#include "tests/support/ServiceLogFolder.h"

namespace {

// Lists the direct children of the root in order; nodes further down don't show up.
std::vector<std::string> RootNames(const TNetFtpDirectoryTree& tree) {
    std::vector<std::string> names;
    for (int i = 0; i < tree.RootNode()->Count(); ++i) names.push_back(tree.RootNode()->GetChild(i)->Name.AsString());
    return names;
}

// log is declared before tree, so it exists when the tree is built and is destroyed after it.
class TreeTest : public ::testing::Test {
protected:
    ServiceLogFolder log;
    TNetFtpDirectoryTree tree;
};

}  // namespace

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
    // Neither an index past the end nor a negative one removes a node.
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
    // Index 700 gets the name n200 because 700 % 500 is 200, so two nodes share that name.
    for (int i = 0; i < 1000; ++i) root.AddChild("n" + std::to_string(i % 500), "");
    root.AddChild(7, "not a text");
    EXPECT_EQ(root.Count(), 1001);
    TGraphNode* child = root.GetChild(700);
    EXPECT_EQ(child->Name.AsString(), "n200");
    EXPECT_EQ(root.GetChild(700), child);
    EXPECT_EQ(child->IndexInParent(), 700);
    EXPECT_EQ(child->NextSibling()->Name.AsString(), "n201");
    EXPECT_EQ(root.FindChild("n200"), root.GetChild(200));
    // With the first n200 gone, the search by name reaches the second, whose index drops from 700
    // to 699 although the node itself doesn't move.
    root.DeleteChild(200);
    EXPECT_EQ(root.FindChild("n200"), child);
    EXPECT_EQ(child->IndexInParent(), 699);
    // The name is assigned directly to the node, yet the search must find the new name and no
    // longer the old one, so a lookup table kept by the parent would have to notice this.
    child->Name = "renamed";
    EXPECT_EQ(root.FindChild("renamed"), child);
    EXPECT_EQ(root.FindChild("n200"), nullptr);
    EXPECT_EQ(root.FindChild("7"), nullptr);
    EXPECT_EQ(root.LastChild()->Name, vek::Variant(7));
    EXPECT_EQ(root.LastChild()->Data.AsString(), "not a text");
    child->AddChild("grandchild", "");
    EXPECT_EQ(root.GetChild(699)->FirstChild()->Level(), 2);
    TGraphNode stray;
    stray.Parent = &root;
    EXPECT_EQ(stray.IndexInParent(), -1);
}

TEST_F(TreeTest, AddDirectoryNodeRecordsComponentsOnce) {
    tree.AddDirectoryNode("\\pub\\in");
    EXPECT_EQ(tree.CurrentDir, "\\pub\\in");
    // The parts of a path are recorded side by side below the root, not nested, and a part already
    // there isn't added again.
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"pub", "in"}));
    EXPECT_EQ(tree.RootNode()->FirstChild()->Data, vek::Variant(std::string()));
    tree.AddDirectoryNode("\\pub\\in");
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"pub", "in"}));
    // The search gets as far as pub, which has no child named in, and returns a node of level 1.
    EXPECT_EQ(tree.FindNode("\\pub\\in")->Level(), 1);
}

TEST_F(TreeTest, CurrentDirOfRootTrailingBackslashAndEmptyPath) {
    tree.AddDirectoryNode("\\data\\");
    EXPECT_EQ(tree.CurrentDir, "\\data");
    // An empty path leaves CurrentDir as it was, while a lone backslash means the root: it empties
    // CurrentDir and adds no node.
    tree.AddDirectoryNode("");
    EXPECT_EQ(tree.CurrentDir, "\\data");
    int before = tree.RootNode()->Count();
    tree.AddDirectoryNode("\\");
    EXPECT_EQ(tree.CurrentDir, "");
    EXPECT_EQ(tree.RootNode()->Count(), before);
    EXPECT_EQ(tree.FindNode(""), nullptr);
}

TEST_F(TreeTest, VmsFolderIsTheLastPartInBrackets) {
    tree.SetDirectoryStyle(dsVms);
    // Of MAIN.SUB the part after the last dot counts. MAIN isn't recorded along with it, which is
    // why it comes second in the list below.
    tree.AddDirectoryNode("DISK1:[MAIN.SUB]");
    EXPECT_EQ(tree.CurrentDir, "SUB");
    tree.AddDirectoryNode("DISK1:[MAIN]");
    EXPECT_EQ(tree.CurrentDir, "MAIN");
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"SUB", "MAIN"}));
}

TEST_F(TreeTest, FindNodeFollowsTheLongestLeadingRun) {
    tree.RootNode()->AddChild("a", "");
    tree.RootNode()->FirstChild()->AddChild("b", "");
    tree.RootNode()->AddChild("x", "");
    // The node of the last part found is returned: a, then b, and there is no c below it. A
    // leading backslash makes no difference.
    EXPECT_EQ(tree.FindNode("\\a\\b\\c")->Name.AsString(), "b");
    EXPECT_EQ(tree.FindNode("x\\y")->Name.AsString(), "x");
    // Case counts, and a path whose first part isn't below the root gives null even if a later
    // part is.
    EXPECT_EQ(tree.FindNode("\\A"), nullptr);
    EXPECT_EQ(tree.FindNode("\\q\\a"), nullptr);
}

TEST_F(TreeTest, PopulateFileListAddsFoldersOrEveryNameWithoutStyle) {
    std::string listing =
        "drwxr-xr-x 2 u g 0 Jan 1 2021 a\r\n"
        "drwxr-xr-x 2 u g 0 Jan 1 2021 b\r\n"
        "-rw-r--r-- 1 u g 3 Jan 1 2021 c\r\n";
    tree.SetDirectoryStyle(dsUnix);
    int changed = 0;
    tree.OnChanged = [&](TNetFtpDirectoryTree& sender) {
        EXPECT_EQ(&sender, &tree);
        ++changed;
    };
    tree.PopulateFileList(listing);
    // Folders become nodes, and the file c stays in FileList alone. OnChanged comes once for the
    // whole listing.
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tree.FileList.Count(), 3);
    EXPECT_EQ(changed, 1);

    TNetFtpDirectoryTree plain;
    // Bare names have no known kind, so each of them becomes a node.
    plain.PopulateFileList("a\r\nb\r\nc\r\n");
    EXPECT_EQ(RootNames(plain), (std::vector<std::string>{"a", "b", "c"}));

    // Without a style, lines that parse as UNIX lines are files and folders as in that style.
    TNetFtpDirectoryTree none;
    none.PopulateFileList(listing);
    EXPECT_EQ(RootNames(none), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(none.FileList.Count(), 3);
    EXPECT_EQ(none.FileList[2].FileType, ekFile);
}

TEST_F(TreeTest, ParseHandlerSwitchesToUserStyleAndRemovingItKeepsIt) {
    tree.SetOnParseStyle([](void*, const std::string& line, TNetFtpFileInfo& entry) {
        entry.FileName = line;
        entry.FileType = ekFile;
    });
    EXPECT_EQ(tree.DirectoryStyle, dsUser);
    tree.PopulateFileList("x\r\n");
    EXPECT_EQ(tree.FileList.Count(), 1);
    // Setting a handler switches the style, but removing it doesn't bring the former style back.
    tree.SetOnParseStyle(nullptr);
    EXPECT_EQ(tree.DirectoryStyle, dsUser);
}

TEST_F(TreeTest, ATreeGoingAwayUnlinksItsClient) {
    TNetFtpClient client;
    auto linked = std::make_unique<TNetFtpDirectoryTree>();
    // opInsert links both ways: the client gets the tree and the tree gets the client.
    client.Notification(linked.get(), opInsert);
    EXPECT_EQ(client.DirectoryTree, linked.get());
    EXPECT_EQ(linked->FtpClient, &client);
    TNetFtpDirectoryTree other;
    // A client that already has a tree keeps it.
    client.Notification(&other, opInsert);
    EXPECT_EQ(client.DirectoryTree, linked.get());
    // Destroying the tree has to clear the client's pointer, which would dangle otherwise.
    linked.reset();
    EXPECT_EQ(client.DirectoryTree, nullptr);
}

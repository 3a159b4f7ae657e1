// The pure parts of the vault home: the rows a state shows while searching, the folder and
// collection trees, and the item a new-item chooser starts from.
#include "shell/vault/folder_tree.h"
#include "shell/vault/new_item_chooser.h"
#include "shell/vault/vault_item_model.h"

#include <gtest/gtest.h>

using namespace kelvory;

namespace {

// Sets only the id, the name and the folder; the other fields keep their defaults, so the row
// tests depend on these three alone.
VaultItemSummary entry(const QString& id, const QString& name, std::optional<QString> folder) {
    VaultItemSummary e;
    e.id = id;
    e.name = name;
    e.folderId = std::move(folder);
    return e;
}

// One line per row: an entry gives its id, a header "# " and its folder's name. A header without a
// folder is a bare "# ", so the unknown-folder and no-folder groups look the same here and only
// their place in the list tells them apart.
QStringList describe(const std::vector<VaultListRow>& rows) {
    QStringList out;
    for (const VaultListRow& r : rows) {
        out << (r.kind == VaultListRow::Kind::entry
                    ? r.entry->id
                    : QStringLiteral("# ") + (r.folder ? r.folder->name : QString()));
    }
    return out;
}

// Flattens a tree depth first, parents before children. Each level of recursion puts two more
// blanks before the lines below it, and a node prints its whole path, so A/y under A reads "
// A/y=3". A node without an id has no "=" part.
QStringList describe(const QList<FolderNode>& nodes) {
    QStringList out;
    for (const FolderNode& n : nodes) {
        QString line = n.path + (n.id ? QStringLiteral("=") + *n.id : QString());
        if (n.organizationId) {
            line += QStringLiteral("@") + *n.organizationId;
        }
        out << line;
        for (const QString& child : describe(n.children)) {
            out << QStringLiteral("  ") + child;
        }
    }
    return out;
}

} // namespace

TEST(VaultListRows, ASearchGroupsByFolderNameWithUnknownFoldersFirstAndNoFolderLast) {
    VaultLoadedState s;
    s.folders = {{"f-work", "Work"}, {"f-home", "Home"}};
    // The folder ids cover four cases: known, absent, set but matching no folder (f-gone), and set
    // to an empty string. Echo and foxtrot have no "a" in their names, so the search below drops
    // them.
    s.entries = {entry("a", "alpha", "f-work"),   entry("b", "beta", std::nullopt),
                 entry("c", "charlie", "f-home"), entry("d", "delta", "f-gone"),
                 entry("e", "echo", "f-work"),    entry("f", "foxtrot", QString())};
    // Without a search the rows are the filtered entries as they come.
    EXPECT_EQ(describe(vaultListRows(s)), (QStringList{"a", "b", "c", "d", "e", "f"}));

    // Alpha (Work), beta (no folder), charlie (Home) and delta (a folder no longer known) match.
    VaultLoadedState searching = s; // a copy derives its lists anew
    searching.searchQuery = "a";
    // Home comes before Work although s.folders lists Work first: named groups follow the name.
    // The first bare header belongs to delta, whose folder id finds no folder, the last one to
    // beta, which has no folder id.
    EXPECT_EQ(describe(vaultListRows(searching)),
              (QStringList{"# ", "d", "# Home", "c", "# Work", "a", "# ", "b"}));
}

TEST(FolderTree, NamesBecomeTreesOfTrimmedSegments) {
    // Worked through: " Work / / Clients " splits into three parts, the middle one blank, which
    // leaves Work/Clients with a path-only Work above it. "Work/X" sorts before "Work/X ", so the
    // folder with the trailing blank comes later and its id stays, although it is listed first.
    // Capital B sorts before a and b.
    struct Case {
        const char* what;
        QList<VaultFolder> folders;
        QStringList tree;
    } cases[] = {
        {"a prefix without folder is a path-only node",
         {{"1", "B/x"}, {"2", "A"}, {"3", "A/y"}},
         {"A=2", "  A/y=3", "B", "  B/x=1"}},
        {"blanks around segments and empty segments are ignored",
         {{"1", " Work / / Clients "}},
         {"Work", "  Work/Clients=1"}},
        {"a name of slashes and blanks does not appear", {{"1", " / // "}, {"2", "Keep"}}, {"Keep=2"}},
        {"of two folders with one path the later in name order keeps the node",
         {{"second", "Work/X "}, {"first", "Work/X"}},
         {"Work", "  Work/X=second"}},
        {"names sort case-sensitively", {{"1", "b"}, {"2", "B"}, {"3", "a"}}, {"B=2", "a=3", "b=1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(buildSidebarFolderTree(c.folders)), c.tree) << c.what;
    }
}

TEST(FolderTree, CollectionNodesCarryTheirOrganisation) {
    // The child is listed before its parent, so the tree can't depend on input order. Each node
    // keeps its own organisation: Eng/Backend stays with org-1 under a parent of org-2.
    const QList<VaultCollection> collections = {{"c1", "Eng/Backend", "org-1"}, {"c2", "Eng", "org-2"}};
    EXPECT_EQ(describe(buildCollectionTree(collections)),
              (QStringList{"Eng=c2@org-2", "  Eng/Backend=c1@org-1"}));
}

TEST(FolderTree, TheSelectedFolderOpensItsAncestorsOnly) {
    const QList<VaultFolder> folders = {{"abc", "A/B/C"}, {"x", "X"}};
    QSet<QString> expanded{"kept"};
    expandSelectedFolderPath(expanded, QStringLiteral("abc"), folders);
    // The path A/B/C adds A and A/B but not the selected folder itself, and what was already
    // expanded stays.
    EXPECT_EQ(expanded, (QSet<QString>{"kept", "A", "A/B"}));
    // No id, an empty one and an unknown one lead to no folder; "x" does, but at the top level,
    // with no ancestor to open.
    for (const std::optional<QString>& none :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("unknown"),
          std::optional<QString>("x")}) {
        QSet<QString> untouched;
        expandSelectedFolderPath(untouched, none, folders);
        EXPECT_TRUE(untouched.isEmpty());
    }
}

TEST(NewItemChooser, TheEmptyItemHasItsTypesPartOnly) {
    const VaultItem login = emptyItemOfType(CipherType::login, QStringLiteral("f1"));
    EXPECT_TRUE(login.id.isEmpty() && login.name.isEmpty());
    ASSERT_TRUE(login.login);
    EXPECT_TRUE(login.login->uris.isEmpty());
    EXPECT_EQ(login.folderId, "f1");
    // A fixed date rather than the current time, so two empty items of one type don't differ by
    // when they were made.
    EXPECT_EQ(login.revisionDate, DateTime::localFromFields(1970, 1, 1));
    const VaultItem note = emptyItemOfType(CipherType::secureNote, std::nullopt);
    // A secure note has none of the four typed parts, so its type alone marks it.
    EXPECT_FALSE(note.login || note.card || note.identity || note.sshKey);
    EXPECT_FALSE(note.favorite || note.reprompt != 0 || note.notes || note.deletedDate);
    EXPECT_TRUE(emptyItemOfType(CipherType::card, std::nullopt).card);
    EXPECT_TRUE(emptyItemOfType(CipherType::identity, std::nullopt).identity);
    EXPECT_TRUE(emptyItemOfType(CipherType::sshKey, std::nullopt).sshKey);

    // The two choosers offer different lists: the shortcut's is one type shorter than the
    // sidebar's.
    EXPECT_EQ(sidebarChooserTypes().size(), 5u);
    EXPECT_EQ(sidebarChooserTypes().back(), CipherType::sshKey);
    EXPECT_EQ(shortcutChooserTypes().size(), 4u);
}

TEST(NewItemChooser, ASidebarItemStartsInTheProfilesFirstFolderByName) {
    VaultLoadedState s;
    s.folders = {{"w", "Work"}, {"h", "Home"}, {"o", "Other"}};
    EXPECT_EQ(sidebarStartingFolder(&s), std::nullopt); // no profile
    VaultProfile profile;
    // The state holds a copy of the profile, so each later change to the local one has to be
    // assigned again before it counts.
    s.activeProfile = profile;
    EXPECT_EQ(sidebarStartingFolder(&s), std::nullopt); // an empty folder set
    profile.folderIds = {"w", "h"};
    s.activeProfile = profile;
    // Home sorts before Work, so "h" wins although "w" is named first in the set.
    EXPECT_EQ(sidebarStartingFolder(&s), "h");
    // A profile may still name a folder that s.folders lacks; the item then starts without a
    // folder.
    profile.folderIds = {"deleted"};
    s.activeProfile = profile;
    EXPECT_EQ(sidebarStartingFolder(&s), std::nullopt);
    EXPECT_EQ(sidebarStartingFolder(nullptr), std::nullopt);
}

// The user-name field's "Generate email alias" button with the real generator, against a
// loopback stand-in of the alias service.
#include "tests/editor_ui/editor_fixture.h"

#include "account/ui/alias_generator_sheet.h"

#include "account/email_aliases.h"

#include <QAction>
#include <QPushButton>

using namespace kelvory;
using namespace kelvory::test;

// Opens the alias sheet twice from one editor, first closing it and then using its alias, to show
// that only the second touches the field.
TEST(ItemEditorLogin, TheAliasButtonPutsTheChosenAliasIntoTheUserName) {
    EditorWorld w;
    ItemEditorScreen* editor = openEditor(w, {.type = CipherType::login});
    EXPECT_EQ(editor->findChild<QAction*>("generateAliasAction"), nullptr); // no generator filled

    FakeVaultServer service;
    service.route("POST", "/api/v1/aliases",
                  FakeReply::json(201, {{"data", {{"id", "1"}, {"email", "shop.x7@addy.example"}}}}));
    // The address and the key must be in place before the sheet opens, because opening it already
    // asks the service for an alias.
    w.container->read(aliasServiceUrlsProvider)->addyBaseUrl = service.baseUrl();
    await(w.container->read(aliasSettingsProvider)->save(EmailAliasProvider::addy, "addy-key"));
    fillAliasDialogs(w.tools(), *w.container);

    // A second editor is needed: the first was built while no generator was filled and has no such
    // action.
    editor = openEditor(w, {.id = "login-pascal"});
    const QString before = textField(editor, "usernameField")->text();
    auto* alias = editor->findChild<QAction*>("generateAliasAction");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->toolTip(), "Generate email alias");

    // Closed: the field stays as it was.
    alias->trigger();
    QDialog* sheet = shownDialog("AliasGeneratorSheet");
    ASSERT_NE(sheet, nullptr);
    // The button appears once the service has answered, so waiting for it keeps the click from
    // coming too early.
    WAIT_FOR(sheet->findChild<QPushButton*>("useAliasButton")->isVisible());
    clickButton(sheet, "closeAliasButton");
    settle();
    EXPECT_EQ(textField(editor, "usernameField")->text(), before);

    alias->trigger();
    sheet = shownDialog("AliasGeneratorSheet");
    ASSERT_NE(sheet, nullptr);
    WAIT_FOR(sheet->findChild<QPushButton*>("useAliasButton")->isVisible());
    clickButton(sheet, "useAliasButton");
    settle();
    EXPECT_EQ(textField(editor, "usernameField")->text(), "shop.x7@addy.example");
    // The form is what gets saved, so the alias has to arrive there as well as in the visible
    // field.
    EXPECT_EQ(editor->form().username, "shop.x7@addy.example");
    // Each opening makes its own request, including the one that was closed unused.
    EXPECT_EQ(service.requestsTo("/api/v1/aliases").size(), 2u);
}

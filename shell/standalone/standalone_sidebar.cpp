/*
 * Builds the standalone vault's side controls and turns clicks into filter, folder, lock and
 * navigation calls. A click does not highlight its own tile: the controller's changed signal leads
 * to render, which reads the filters back and sets every highlight from them. Tiles and folder
 * rows go through one paint function, so they keep the same look. The add button and the folder
 * button hand their dialogs to the Navigator and act on the outcome in callbacks bound to the
 * widget that asked. Visible texts are set in bindTexts callbacks rather than at construction.
 */
#include "shell/standalone/standalone_sidebar.h"
#include "shell/standalone/add_item_menu_button.h"
#include "shell/standalone/new_folder_dialog.h"
#include "shell/standalone/standalone_nav_tile.h"

#include "shell/standalone/standalone_style.h"

#include "kit/item_type.h"
#include "kit/kit_roles.h"
#include "kit/layouting.h"
#include "kit/navigator.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/folder_tree_view.h"
#include "kit/widgets/layout_widgets.h"
#include "l10n/failure_text.h"

#include "platform/async.h"
#include "platform/run_for.h"
#include "session/standalone/standalone_vault_controller.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvory {

namespace {

// The label is made without text; the sidebar's text binding fills it in.
QLabel* sectionLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setProperty(roles::kProperty, QString::fromLatin1(roles::kMuted));
    label->setContentsMargins(16, 8, 8, 4);
    return label;
}

// The icon names its colour by scheme member rather than by value. The button gets no text or
// accessible name here, so the caller has to supply one.
QToolButton* smallIconButton(QWidget* parent, const char* name, IconGlyph glyph, int size) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    button->setIconSize(QSize(size, size));
    button->setIcon(themedIcon(glyph, &ColorScheme::onSurfaceVariant, size));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A tile's text as a button may show it: "&" would mark a shortcut.
QString tileText(QString text) {
    // "Cards & notes" becomes "Cards && notes", which Qt's buttons show with a single "&".
    // StandaloneNavTile paints its own text and undoes the doubling there.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Has to equal the height in StandaloneNavTile::sizeHint, or folder rows and tiles would differ in
// height.
constexpr int kTileHeight = 44;

// The folder list's rows, painted as the tiles above them.
class FolderTileDelegate final : public QStyledItemDelegate {
public:
    explicit FolderTileDelegate(FolderTreeView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {0, kTileHeight};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view's own focus is tested as well, so the current row is not left lit once the
        // focus has moved elsewhere.
        const bool focused = (option.state & QStyle::State_HasFocus) && m_view->hasFocus();
        // The name goes in as stored, without doubled "&", because the paint function draws the
        // characters as they are. Folder rows are always painted as enabled.
        paintStandaloneTile(*p, option.rect, icons::folder, index.data().toString(), m_view->font(),
                            index.data(FolderTreeModel::HighlightedRole).toBool(),
                            (option.state & QStyle::State_MouseOver) || focused, true);
    }

private:
    FolderTreeView* m_view;
};

} // namespace

// Depends on its arguments and the current scheme alone, and leaves the painter as it found it, so
// a delegate can call it row after row.
void paintStandaloneTile(QPainter& p, const QRect& area, IconGlyph glyph, const QString& text, QFont font,
                         bool selected, bool lit, bool enabled) {
    const ColorScheme& scheme = currentScheme();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves space between neighbouring tiles: a 44 px area gives a 40 px tile. The
    // corner radius of 22 is more than half of that, and Qt limits it to half, so the ends are
    // fully round.
    const QRect tile = area.adjusted(8, 2, -8, -2);
    if (selected || lit) {
        QPainterPath path;
        path.addRoundedRect(tile, 22, 22);
        // Selection wins over hover and focus, so a selected tile keeps its tint when pointed at.
        p.fillPath(path,
                   selected ? withAlpha(scheme.primaryContainer, 190) : withAlpha(scheme.onSurface, 14));
    }
    const QColor color = !enabled   ? withAlpha(scheme.onSurface, 97)
                         : selected ? scheme.onPrimaryContainer
                                    : scheme.onSurfaceVariant;
    const QRect icon(tile.left() + 12, tile.top(), 24, tile.height());
    paintGlyph(&p, glyph, icon, 20, color);
    // Set before the metrics below are taken: the heavier weight of a selected tile is wider, and
    // the text must be shortened to fit that width.
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(font);
    p.setPen(selected ? scheme.onPrimaryContainer : scheme.onSurface);
    // In an area 200 px wide the tile runs from 8 to 191 and the icon from 20 to 43. The label
    // then starts at 55 and is 124 px wide, which leaves a margin at the right end.
    const QRect label(icon.right() + 12, tile.top(), tile.right() - icon.right() - 24, tile.height());
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font).elidedText(text, Qt::ElideRight, label.width()));
    p.restore();
}

// ---- StandaloneNavTile ----

StandaloneNavTile::StandaloneNavTile(IconGlyph glyph, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph) {
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not focused by a click. Since focus lights the tile, a clicked one would
    // otherwise stay lit after the pointer has left.
    setFocusPolicy(Qt::TabFocus);
    // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent reads underMouse and
    // would otherwise show an outdated state.
    setAttribute(Qt::WA_Hover);
}

// Only changes the look and sends no signal, so render can call it for every tile without starting
// another round of filter calls.
void StandaloneNavTile::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

// Independent of the text: a label too long for the tile is elided when painted rather than
// widening the sidebar.
QSize StandaloneNavTile::sizeHint() const {
    return {200, 44};
}

void StandaloneNavTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The label is plain text: the "&&" of the button text is only for screen readers' names.
    QString shown = text();
    // The painter call draws "&" literally, so the doubled form has to be reduced first: "A && B"
    // is shown as "A & B".
    shown.replace(QLatin1String("&&"), QLatin1String("&"));
    paintStandaloneTile(p, rect(), m_glyph, shown, font(), m_selected, underMouse() || hasFocus(),
                        isEnabled());
}

// ---- AddItemMenuButton ----

AddItemMenuButton::AddItemMenuButton(ProviderContainer& container, QWidget* parent)
    : QToolButton(parent), m_controller(container.read(StandaloneVaultControllerProvider)) {
    setObjectName(QStringLiteral("standaloneAddItemButton"));
    setProperty(roles::kProperty, QString::fromLatin1(roles::kIconButton));
    setIconSize(QSize(22, 22));
    setCursor(Qt::PointingHandCursor);
    setIcon(themedIcon(icons::add, &ColorScheme::onSurface, 22));
    connect(this, &QToolButton::clicked, this, &AddItemMenuButton::choose);
    connect(m_controller.get(), &StandaloneVaultController::changed, this, &AddItemMenuButton::render);
    bindTexts(this, [this](const AppLocalizations& l) {
        setToolTip(l.newItem());
        setAccessibleName(l.newItem());
    });
    // The changed signal reports later changes only, so the enabled state at the start is set
    // here.
    render();
}

void AddItemMenuButton::render() {
    setEnabled(m_controller->loadedStandaloneState().has_value());
}

// Offers one button per type in a dialog without a parent, which is handed to the navigator at the
// end. The early return comes before the dialog is created, so nothing is left over when there is
// no navigator or no open vault.
void AddItemMenuButton::choose() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || !m_controller->loadedStandaloneState()) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("standaloneNewItemDialog"));
    dialog->setWindowTitle(l->newItem());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(8, 16, 8, 8);
    auto* title = new QLabel(l->newItem(), dialog);
    title->setTextFormat(Qt::PlainText);
    title->setProperty(roles::kProperty, QString::fromLatin1(roles::kTitle));
    title->setContentsMargins(16, 0, 16, 8);
    column->addWidget(title);
    for (CipherType type : kStandaloneTypes) {
        auto* option = new QPushButton(dialog);
        // The type's number is part of the object name, which gives each option a name of its own
        // that does not change with the language.
        option->setObjectName(QStringLiteral("newItemType_%1").arg(cipherTypeLocalNumber(type)));
        option->setText(tileText(itemTypeName(type, *l)));
        option->setIcon(themedIcon(itemTypeIcon(type), &ColorScheme::onSurfaceVariant, 20));
        option->setIconSize(QSize(20, 20));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one that was not chosen on purpose.
        option->setAutoDefault(false);
        option->setStyleSheet(QStringLiteral("text-align: left;"));
        column->addWidget(option);
        // The dialog is not a child of this button and might outlast it, so the callback is bound
        // to the button rather than left holding a bare pointer.
        const auto open = boundTo(this, [this, type] { openEditorFor(type); });
        connect(option, &QPushButton::clicked, dialog, [dialog, open] {
            // The dialog is accepted before the editor is pushed, so the editor is not opened
            // while the chooser still waits for an answer.
            dialog->accept();
            open();
        });
    }
    navigator->openDialog(dialog);
}

// Does not look at the vault's state itself; choose does that before it shows the options. Without
// a navigator around the button the call has no effect.
void AddItemMenuButton::openEditorFor(CipherType type) {
    if (Navigator* navigator = Navigator::of(this)) {
        // The editor makes the new item (an empty id: the controller gives it one when saved)
        // and saves it into the standalone vault.
        navigator->push(ItemEditorRoute{.type = type, .standalone = true});
    }
}

// ---- NewFolderDialog ----

NewFolderDialog::NewFolderDialog(QWidget* parent)
    : QDialog(parent), m_field(new QLineEdit(this)), m_cancel(new QPushButton(this)),
      m_create(new QPushButton(this)) {
    setObjectName(QStringLiteral("standaloneNewFolderDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = new QLabel(this);
    title->setTextFormat(Qt::PlainText);
    title->setProperty(roles::kProperty, QString::fromLatin1(roles::kTitle));
    column->addWidget(title);
    m_field->setObjectName(QStringLiteral("newFolderName"));
    column->addWidget(m_field);
    auto* actions = new QHBoxLayout;
    // The stretch takes up the free width and pushes both buttons to the right edge.
    actions->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("newFolderCancel"));
    m_create->setObjectName(QStringLiteral("newFolderCreate"));
    // Enter in the field does nothing: neither button is the dialog's default.
    m_cancel->setAutoDefault(false);
    m_create->setAutoDefault(false);
    actions->addWidget(m_cancel);
    actions->addWidget(m_create);
    column->addLayout(actions);
    // Neither button reads the field. They only set the dialog's result, which folderName checks
    // later.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_create, &QPushButton::clicked, this, &QDialog::accept);
    // The title label is a local variable, so its pointer is captured by copy. It is a child of
    // the dialog, and so are the other widgets set here.
    bindTexts(this, [=, this](const AppLocalizations& l) {
        setWindowTitle(l.newFolder());
        title->setText(l.newFolder());
        m_field->setPlaceholderText(l.nameLabel());
        m_field->setAccessibleName(l.nameLabel());
        m_cancel->setText(l.cancel());
        m_create->setText(l.create());
    });
    // Typing can start at once, without a click into the field.
    m_field->setFocus();
}

// Meant to be asked after the dialog has ended: until it is accepted the result is not Accepted
// and the answer is none. "  Work " gives "Work"; a field of spaces gives none even after
// "Create".
std::optional<QString> NewFolderDialog::folderName() const {
    const QString name = m_field->text().trimmed();
    if (result() != QDialog::Accepted || name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

// ---- StandaloneSidebar ----

StandaloneSidebar::StandaloneSidebar(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_controller(container.read(StandaloneVaultControllerProvider)) {
    setObjectName(QStringLiteral("StandaloneSidebar"));
    auto* header = new QWidget(this);
    header->setFixedHeight(56);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("standaloneVaultTitle"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    // Lets the title become narrower than its text, so that the two buttons beside it keep their
    // size in a narrow sidebar.
    m_title->setMinimumWidth(40);
    auto* addItem = new AddItemMenuButton(container, header);
    m_settings = smallIconButton(header, "standaloneSettingsButton", icons::settings, 20);
    m_settings->setFixedSize(32, 32);
    Row{Cell{m_title, 1}, addItem, m_settings}.margins(16, 0, 8, 0).spacing(0).attachTo(header);
    QFrame* headerLine = makeDivider(this);

    // The scrolled part is built in steps: the tiles are made as children of content, a layout is
    // attached to it, and finish then gives the scroll area that goes into the outer column.
    ScrollPage scroll(this);
    QWidget* content = scroll.content();
    m_all = new StandaloneNavTile(standaloneIcons::allInclusive, content);
    m_all->setObjectName(QStringLiteral("filterAll"));
    QFrame* allLine = makeDivider(content);
    m_categories = sectionLabel(content, "categoriesLabel");
    // The tiles are kept twice: here for the layout, which takes this vector by move, and in
    // m_types with their type, which the text binding and render go through later.
    std::vector<LayoutItem> typeTiles;
    for (CipherType type : kStandaloneTypes) {
        auto* tile = new StandaloneNavTile(itemTypeIcon(type), content);
        tile->setObjectName(QStringLiteral("filterType_%1").arg(cipherTypeLocalNumber(type)));
        typeTiles.emplace_back(tile);
        m_types.append({type, tile});
        // The type is captured by value, since the loop variable is gone by the time of a click.
        connect(tile, &QAbstractButton::clicked, this,
                [this, type] { m_controller->setStandaloneTypeFilter(type); });
    }
    QFrame* typesLine = makeDivider(content);
    m_foldersLabel = sectionLabel(content, "foldersLabel");
    m_newFolder = smallIconButton(content, "newFolderButton", icons::createNewFolder, 18);
    m_noFolder = new StandaloneNavTile(icons::folderOff, content);
    m_noFolder->setObjectName(QStringLiteral("filterNoFolder"));
    m_folderList = new FolderTreeView(content);
    m_folderList->setObjectName(QStringLiteral("standaloneFolders"));
    // A view does not own a delegate set on it; the delegate's constructor makes the view its
    // parent, and so it is deleted with the view.
    m_folderList->setItemDelegate(new FolderTileDelegate(m_folderList));
    // As the tiles: reached by Tab, not focused by a click (a focused row is lit); while there is
    // no folder the list shows nothing and is no stop.
    m_folderList->setFocusPolicy(Qt::NoFocus);
    Column{
        m_all,        allLine,
        m_categories, std::move(typeTiles),
        typesLine,    Row{Cell{m_foldersLabel, 1}, m_newFolder}.margins(0, 0, 8, 0),
        m_noFolder,   m_folderList,
        Stretch{1},
    }
        .margins(0, 8, 0, 8)
        .spacing(0)
        .attachTo(content);
    QScrollArea* area = scroll.finish();
    // From here on the widgets belong to the sidebar and not to the scrolled content, so the lock
    // tile stays in sight however long the folder list is.
    QFrame* lockLine = makeDivider(this);
    m_lock = new StandaloneNavTile(icons::lock, this);
    m_lock->setObjectName(QStringLiteral("lockVaultTile"));
    Column{header, headerLine, Cell{area, 1}, lockLine, m_lock, Space{8}}.margins(0).spacing(0).attachTo(
        this);

    // Two filters are kept side by side, one for the type and one for the folder, and this tile
    // stands for neither being set. It therefore clears both, while the other tiles each set just
    // one.
    connect(m_all, &QAbstractButton::clicked, this, [this] {
        m_controller->setStandaloneTypeFilter(std::nullopt);
        m_controller->setStandaloneFolderFilter(std::nullopt);
    });
    connect(m_noFolder, &QAbstractButton::clicked, this,
            [this] { m_controller->setStandaloneFolderFilter(kNoFolderFilter); });
    connect(m_folderList, &FolderTreeView::nodeChosen, this,
            [this](const QString& id) { m_controller->setStandaloneFolderFilter(id); });
    connect(m_newFolder, &QToolButton::clicked, this, &StandaloneSidebar::createStandaloneFolderFromSidebar);
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->push(SettingsRoute{});
        }
    });
    // The lock is immediate: the home routing replaces the vault with the unlock screen.
    connect(m_lock, &QAbstractButton::clicked, this, [this] { m_controller->lockStandaloneVault(); });
    connect(m_controller.get(), &StandaloneVaultController::changed, this, &StandaloneSidebar::render);
    // Texts of the tiles pass through tileText because they are buttons. Section labels are set as
    // they are, since a QLabel without a buddy shows "&" as a plain character.
    bindTexts(this, [this](const AppLocalizations& l) {
        m_title->setText(l.localVault());
        m_settings->setToolTip(l.settings());
        m_settings->setAccessibleName(l.settings());
        m_newFolder->setAccessibleName(l.newFolder());
        m_all->setText(tileText(l.all()));
        m_categories->setText(l.categories());
        for (const auto& [type, tile] : m_types) {
            tile->setText(tileText(itemTypePluralLabel(type, l)));
        }
        m_foldersLabel->setText(l.foldersLabel());
        m_folderList->setAccessibleName(l.foldersLabel());
        m_noFolder->setText(tileText(l.noFolder()));
        m_lock->setText(tileText(l.lockVaultLabel()));
        // The constructor has no other direct call of render, so the first highlights and folder
        // rows come from here or from the first changed signal.
        render();
    });
}

// Searches all descendants by object name, such as "filterAll" or "lockVaultTile", and gives null
// when no tile has the name. Folders are rows of the list and not tiles, so they cannot be found
// this way.
StandaloneNavTile* StandaloneSidebar::tile(const QString& name) const {
    return findChild<StandaloneNavTile*>(name);
}

// Sets every highlight from the controller's state. Without a loaded state both filters count as
// absent: the first tile is selected, the new-folder button is disabled, the no-folder tile is
// hidden and the folder list is emptied.
void StandaloneSidebar::render() {
    const auto state = m_controller->loadedStandaloneState();
    const std::optional<CipherType> type = state ? state->typeFilter : std::nullopt;
    const std::optional<QString> folder = state ? state->folderFilter : std::nullopt;
    // A type filter alone is enough to deselect this tile, and so is a folder filter alone.
    m_all->setSelected(!type && !folder);
    for (const auto& [t, tile] : m_types) {
        // An absent type filter equals no type, so all type tiles are then deselected.
        tile->setSelected(type == t);
    }
    m_newFolder->setEnabled(state.has_value());
    m_noFolder->setVisible(state.has_value());
    m_noFolder->setSelected(folder == kNoFolderFilter);
    // The rows come first, so that the id highlighted next is looked for among the current folders
    // and not the previous ones.
    showFolders(state ? state->folders : QList<VaultFolder>());
    m_folderList->setHighlightedId(folder);
}

// Runs at every change of the vault's state, a new search text or selection included. Unchanged
// folders are left alone, so the list is not rebuilt under the user for changes that have nothing
// to do with it.
void StandaloneSidebar::showFolders(const QList<VaultFolder>& folders) {
    // The sizes have to be compared first: this form of std::equal takes no end for the second
    // list and would read past a shorter one. Order counts as well, so folders that only changed
    // places are shown anew.
    const bool same = folders.size() == m_shownFolders.size() &&
                      std::equal(folders.begin(), folders.end(), m_shownFolders.begin(),
                                 [](const VaultFolder& a, const VaultFolder& b) {
                                     return a.id == b.id && a.name == b.name;
                                 });
    if (same) {
        return;
    }
    m_shownFolders = folders;
    // One row per folder under its whole name: the standalone vault does not nest by "/".
    QList<FolderNode> rows;
    for (const VaultFolder& folder : folders) {
        // A folder called "Work/Bills" becomes a single row with that full text, not a "Bills" row
        // below a "Work" row.
        rows.append(FolderNode{folder.id, folder.name, folder.name, std::nullopt, {}});
    }
    m_folderList->setNodes(rows);
    // Tab stops at the list only while it has rows; this replaces the policy set in the
    // constructor each time the folders change.
    m_folderList->setFocusPolicy(rows.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
}

// Asks for a name and then has the controller create the folder. The success callback is empty
// because the sidebar takes its folders from the controller's state alone, through render.
void StandaloneSidebar::createStandaloneFolderFromSidebar() {
    Navigator* navigator = Navigator::of(this);
    if (navigator == nullptr || !m_controller->loadedStandaloneState()) {
        return;
    }
    auto* dialog = new NewFolderDialog;
    // The callback ignores the result number, as folderName checks the result itself. It reads the
    // name from the dialog, which must therefore still exist when the callback runs.
    navigator->openDialog(dialog, boundTo(this, [this, dialog](int) {
                              const std::optional<QString> name = dialog->folderName();
                              // Cancelling and a blank name end here alike, without a message.
                              if (!name) {
                                  return;
                              }
                              // A folder that could not be stored is said so; the list stays as it was.
                              runFor(
                                  this, m_controller->createStandaloneFolder(*name),
                                  [](const VaultFolder&) {},
                                  [this](const Failure& failure) {
                                      // The host is looked up when the failure arrives, not when
                                      // the dialog opens. If there is none around the sidebar at
                                      // that time, no message is shown.
                                      if (SnackBarHost* host = SnackBarHost::of(this)) {
                                          host->showError(failureText(*AppLocalizations::of(this), failure));
                                      }
                                  });
                          }));
}

} // namespace kelvory

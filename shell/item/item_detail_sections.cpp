/*
 * Builds the body of the item detail view: sections for logins, cards, identities, SSH keys and
 * notes, plus tags, custom fields, the copied badge and a single masked field. A section empties
 * its column in render and makes its rows anew from the item. Login and card rows take their
 * reveal state from revealedKeys and send copy and reveal through DetailActions, while the SSH
 * key, custom field and masked value widgets hold that state themselves. In those, revealing first
 * asks the gate, if there is one, and hiding happens at once. Coroutines copy callbacks into
 * locals before they wait.
 */
#include "shell/item/item_detail_sections.h"
#include "shell/item/card_detail_section.h"
#include "shell/item/copied_badge.h"
#include "shell/item/custom_fields_section.h"
#include "shell/item/detail_field_row.h"
#include "shell/item/identity_detail_section.h"
#include "shell/item/login_detail_section.h"
#include "shell/item/masked_value_field.h"
#include "shell/item/notes_detail_section.h"
#include "shell/item/ssh_key_detail_section.h"
#include "shell/item/tag_chips.h"

#include "kit/fonts.h"
#include "kit/kit_roles.h"
#include "kit/snack_bar_host.h"
#include "kit/texts.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "kit/widgets/layout_widgets.h"
#include "kit/widgets/progress_ring.h"
#include "l10n/url_threat_text.h"
#include "shell/item/item_view_support.h"
#include "shell/item/totp_code_view.h"
#include "tools/site_icon/ui/site_icons.h"

#include "core/clipboard_service.h"
#include "platform/async.h"
#include "platform/clock_providers.h"
#include "platform/display_host.h"
#include "platform/run_for.h"
#include "tools/uri_scheme_info.h"
#include "tools/url_safety.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kelvory {

using namespace itemview;

namespace {
const QString kTag = QStringLiteral("ItemDetailView");
// "remove_moderator" of the icon font: a crossed shield.
constexpr int kUriIconSize = 20;

// Makes the widget's one top-level layout, so it may be called once per widget; Qt does not
// install a second. The sections call it from their initializer lists, which works because the
// QWidget base is built by then.
QVBoxLayout* columnOf(QWidget* w, int spacing = 0) {
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// A missing value and an empty string both count as absent. Once this holds, the optional may be
// dereferenced.
bool present(const OptText& text) {
    return text && !text->isEmpty();
}

QLabel* smallLabel(QWidget* parent, const QString& text, const char* objectName = nullptr) {
    QLabel* label = textLabel(parent, text, objectName, roles::kMuted);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    return label;
}

// A key as wrapped, selectable monospace text, exactly as high as its lines at the width the
// layout gives it. A base64 key is one long word, which a label never breaks (its end ran past
// the box), and breaking it at its slashes leaves ragged lines, so every line is filled to the
// edge. The layouts ask the height for each width, so the first layout at a new width is
// already the final one.
class KeyText final : public QTextEdit {
public:
    KeyText(QWidget* parent, const QString& text, const char* objectName) : QTextEdit(parent) {
        setObjectName(QString::fromLatin1(objectName));
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With both scroll bars off, a line outside the box could not be reached, so the height
        // from heightForWidth has to cover the whole key.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        // The box draws the outline; the theme's text field look stays off.
        setStyleSheet(QStringLiteral(
            "QTextEdit, QTextEdit:focus { background: transparent; border: none; padding: 0; }"));
        viewport()->setAutoFillBackground(false);
        // A document has a margin of its own by default, which would indent the key within the box
        // and add to its height.
        document()->setDocumentMargin(0);
        document()->setUndoRedoEnabled(false);
        setFont(fixedPitchFont(12));
        setPlainText(text);
        // Ignored drops the width hint, so a long key does not widen the page. The
        // height-for-width flag makes the layouts ask for the height that belongs to the width
        // they settle on.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // A mask: neither selectable nor a stop of the focus chain.
    void makeInert() {
        setTextInteractionFlags(Qt::NoTextInteraction);
        setFocusPolicy(Qt::NoFocus);
        // In a scroll area the viewport carries the cursor; a text beam there would suggest that
        // the mask can be selected.
        viewport()->setCursor(Qt::ArrowCursor);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        // Measured on a clone, so that asking about a width leaves the live document and its
        // layout alone. The clone has no parent, so the unique_ptr has to free it.
        std::unique_ptr<QTextDocument> laidOut(document()->clone());
        // Kept at 1 or more, because QTextDocument takes a text width of -1 as no wrapping, and a
        // very narrow box could lead there.
        laidOut->setTextWidth(std::max(1, width - 2 * frameWidth() - m.left() - m.right()));
        // Rounded up: a document 44.2 px high needs 45, as 44 would cut into its last line.
        return static_cast<int>(std::ceil(laidOut->size().height())) + 2 * frameWidth() + m.top() +
               m.bottom();
    }
    QSize sizeHint() const override {
        // Room for 64 average characters: at 7 px each the hint is 448 px wide and as high as the
        // key wrapped at 448.
        const int width = fontMetrics().averageCharWidth() * 64;
        return {width, heightForWidth(width)};
    }
    // One line high and no least width, so the key does not keep the window from shrinking.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }
};

// A key box: the key in 12 px monospace inside a thin rounded outline.
QFrame* keyBox(QWidget* parent, KeyText*& text, const QString& key, const char* objectName) {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("keyBox"));
    box->setProperty(roles::kProperty, roles::kKeyBox);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    // Handed back through the reference so that the caller can still change the text widget, as
    // the private key's mask needs. The box owns it.
    text = new KeyText(box, key, objectName);
    column->addWidget(text);
    return box;
}

// A key box in the section's column, its marks to follow beside its top edge as a field row has
// them beside its value.
QHBoxLayout* keyRow(QBoxLayout* column, QFrame* box) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    // The box takes the spare width; marks added after it keep their own size.
    row->addWidget(box, 1);
    column->addLayout(row);
    return row;
}

QString copyTooltip(const QWidget* w) {
    return AppLocalizations::of(w)->copy();
}

// Names what the next press does, so a revealed value gets the word for hiding.
QString revealTooltip(const QWidget* w, bool revealed) {
    const auto l = AppLocalizations::of(w);
    return revealed ? l->hide() : l->show();
}
} // namespace

// The text for a screen reader. Callers pass the real value together with the hidden flag, and it
// is replaced here, so a masked value does not reach the accessible name.
QString spokenValue(const QWidget* w, const QString& field, const QString& value, bool hidden) {
    return field + QStringLiteral(": ") + (hidden ? AppLocalizations::of(w)->valueHidden() : value);
}

// The action Copy and the field Password give "Copy: Password", which tells apart buttons that
// share one icon and tooltip.
QString fieldAction(const QString& action, const QString& field) {
    return action + QStringLiteral(": ") + field;
}

QLabel* makeSectionLabel(QWidget* parent, const QString& text, const char* objectName) {
    // The text itself is raised to capitals, not just its display, so text() of the label returns
    // the capitals too.
    QLabel* label = textLabel(parent, text.toUpper(), objectName, roles::kMuted);
    QFont f = label->font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(f);
    return label;
}

// ---------------------------------------------------------------------------------------------

DetailFieldRow::DetailFieldRow(const QString& name, const QString& label, const QString& value, bool masked,
                               std::function<void()> reveal, std::function<void()> copy, QWidget* parent)
    : QWidget(parent) {
    // A row is fixed once it is made: value, mask and buttons are set here and nothing updates
    // them later, so a section makes a new row when the state changes. An empty reveal or copy
    // function leaves its button out, and the accessor for it then returns null.
    setObjectName(QStringLiteral("row_") + name);
    auto* column = columnOf(this, 2);
    column->setContentsMargins(0, 6, 0, 0);
    column->addWidget(smallLabel(this, label, "rowLabel"));
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    // A masked row puts the mask in the label instead of the value, so shownValue returns the mask
    // as well. Copying has to rely on what the copy callback holds.
    m_value = selectableLabel(this, masked ? kDetailMask : value, "rowValue");
    if (masked) {
        // pixelSize() is -1 for a font sized in points, and 14 px is used then. A label at 13 px
        // gets a monospace font of 13 px.
        m_value->setFont(fixedPitchFont(m_value->font().pixelSize() > 0 ? m_value->font().pixelSize() : 14));
        m_value->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    m_value->setAccessibleName(spokenValue(this, label, value, masked));
    line->addWidget(m_value, 1);
    if (reveal) {
        m_reveal = iconButton(this, "revealButton", masked ? icons::visibility : icons::visibilityOff,
                              &ColorScheme::onSurfaceVariant);
        // Negated, because the helper asks whether the value is revealed.
        const QString tip = revealTooltip(this, !masked);
        m_reveal->setToolTip(tip);
        m_reveal->setAccessibleName(fieldAction(tip, label));
        connect(m_reveal, &QToolButton::clicked, this, std::move(reveal));
        line->addWidget(m_reveal, 0, Qt::AlignTop);
    }
    if (copy) {
        m_copy = iconButton(this, "copyButton", icons::contentCopy, &ColorScheme::onSurfaceVariant);
        m_copy->setToolTip(copyTooltip(this));
        m_copy->setAccessibleName(fieldAction(copyTooltip(this), label));
        connect(m_copy, &QToolButton::clicked, this, std::move(copy));
        line->addWidget(m_copy, 0, Qt::AlignTop);
    }
    column->addLayout(line);
    column->addSpacing(4);
    column->addWidget(makeDivider(this));
}

QString DetailFieldRow::shownValue() const {
    return m_value->text();
}

namespace {
// A row whose copy and reveal go through the view's actions under the given key.
DetailFieldRow* actionRow(QWidget* parent, const DetailActions& a, const QString& name, const QString& label,
                          const QString& value, const QString& copyKey,
                          std::optional<bool> masked = std::nullopt, const QString& revealKey = {},
                          bool withCopy = true) {
    // masked has three states. Left out, the value is plain and has no reveal button; true masks
    // it; false shows it but keeps the button, so that it can be hidden again. A password whose
    // key is in revealedKeys arrives here as false.
    std::function<void()> reveal;
    if (masked) {
        reveal = [toggle = a.toggleReveal, revealKey] { toggle(revealKey); };
    }
    std::function<void()> copy;
    if (withCopy) {
        // The lambda needs copies, since the row lives on after the references passed in have
        // ended. It holds the real value, so copying works while the row is masked.
        copy = [c = a.copy, value, copyKey] { c(value, copyKey); };
    }
    return new DetailFieldRow(name, label, value, masked.value_or(false), std::move(reveal), std::move(copy),
                              parent);
}

// A login's URI with its open button; a second press while the launch runs does nothing. A URI
// the URL-safety check flagged shows in the error colour with its threat.
class UriLinkRow : public QWidget {
public:
    UriLinkRow(ProviderContainer& container, const QString& uri, const DetailActions& actions, int index,
               std::optional<QString> threat, QWidget* parent)
        : QWidget(parent), m_uri(uri), m_actions(actions) {
        // The index keeps the names apart when a login has several URIs: uriRow_0, uriRow_1.
        setObjectName(QStringLiteral("uriRow_%1").arg(index));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 2, 0, 2);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        column->addLayout(line);
        FaviconImage* icon = makeUriSiteIcon(container, uri, kUriIconSize, roles::kAccent, this);
        icon->setObjectName(QStringLiteral("uriIcon"));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // The caption is made only for a scheme that has a label; the others show the URI alone.
        if (const QString label = uriSchemeInfoFor(uri).label; !label.isEmpty()) {
            QLabel* schemeLabel = textLabel(this, label, "uriSchemeLabel", roles::kMuted);
            QFont small = schemeLabel->font();
            small.setPixelSize(11);
            schemeLabel->setFont(small);
            texts->addWidget(schemeLabel);
        }
        QLabel* text = selectableLabel(this, displayUri(uri), "uriText");
        // One line and an ignored width hint: a long URI is cut at the edge instead of pushing the
        // open button out of the row.
        text->setWordWrap(false);
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        text->setProperty(roles::kProperty, threat ? roles::kError : roles::kAccent);
        texts->addWidget(text);
        line->addLayout(texts, 1);
        if (threat) {
            QLabel* shield = makeIconLabel(icons::removeModerator, 18, this, roles::kError);
            shield->setObjectName(QStringLiteral("uriThreatIcon"));
            shield->setToolTip(*threat);
            line->addWidget(shield);
        }
        m_open = iconButton(this, "openUriButton", icons::openInNew, &ColorScheme::primary);
        const QString tip = AppLocalizations::of(this)->openUrl();
        m_open->setToolTip(tip);
        m_open->setAccessibleName(fieldAction(tip, displayUri(uri)));
        line->addWidget(m_open);
        m_progress = new ProgressRing(18, this);
        // Ring and open button take turns in this place; setBusy shows the one and hides the
        // other.
        m_progress->hide();
        line->addWidget(m_progress);
        if (threat) {
            auto* warning = new QHBoxLayout;
            // An indent of 28 px, made of the 20 px icon and the 8 px spacing of the line above,
            // so the warning starts under the URI text.
            warning->setContentsMargins(kUriIconSize + 8, 0, 0, 0);
            warning->setSpacing(6);
            warning->addWidget(makeIconLabel(icons::warning, 14, this, roles::kError));
            QLabel* label = textLabel(this, *threat, "uriThreatText", roles::kError);
            QFont semi = label->font();
            semi.setWeight(QFont::DemiBold);
            label->setFont(semi);
            warning->addWidget(label, 1);
            column->addLayout(warning);
        }
        connect(m_open, &QToolButton::clicked, this, [this] { runFor(this, open(), kTag); });
    }

private:
    QCoro::Task<> open() {
        if (m_busy) {
            co_return;
        }
        const Steps step(this);
        // Both callbacks and the URI are taken into the coroutine frame, since a new render may
        // replace this row while the gate is still open.
        auto gate = m_actions.gate;
        auto launch = m_actions.openUri;
        const QString uri = m_uri;
        const bool passed = co_await step(gate());
        if (!passed) {
            co_return;
        }
        // Comes after the gate, so a refusal leaves the button in place and shows no ring.
        setBusy(true);
        // This has to be a named local. Its scope covers the awaited launch, while a temporary
        // would end with this statement.
        const auto idle = atEnd(this, [this] { setBusy(false); });
        co_await step(launch(uri));
    }
    void setBusy(bool busy) {
        m_busy = busy;
        m_open->setVisible(!busy);
        m_progress->setVisible(busy);
    }

    QString m_uri;
    DetailActions m_actions;
    QToolButton* m_open;
    ProgressRing* m_progress;
    bool m_busy = false;
};

// The password's expiry: the date, "in N days" within 30 days, or "Expired".
QWidget* expiryDateRow(QWidget* parent, const DateTime& date, const DateTime& now) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("expiryDateRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 4);
    line->setSpacing(6);
    const auto l = AppLocalizations::of(parent);
    // Strictly before: a date equal to now is not expired yet and counts as soon, with 0 days
    // left.
    const bool expired = date.isBefore(now);
    // Whole days, with the remainder dropped: 36 hours give 1 and anything under 24 hours gives 0.
    // A date 30 days and 23 hours away gives 30 and is still soon; from 31 full days on, the date
    // itself is shown.
    const std::int64_t days = (date.microsSinceEpoch() - now.microsSinceEpoch()) / (86400LL * 1000 * 1000);
    const bool soon = !expired && days <= 30;
    // Expired in the theme's error colour, soon in orange, later in the secondary text colour;
    // the orange and the amber of the expired mark are the same in both themes.
    if (expired) {
        line->addWidget(makeIconLabel(icons::warningAmber, 16, row, QColor::fromRgba(kAmber600)));
    } else if (soon) {
        line->addWidget(makeIconLabel(icons::event, 16, row, QColor::fromRgba(kOrange)));
    } else {
        line->addWidget(makeIconLabel(icons::event, 16, row, roles::kMuted));
    }
    QString value;
    if (expired) {
        value = l->expired();
    } else if (soon) {
        value = l->expiresInDaysCount(days);
    } else {
        const DateTime::Fields f = date.fields();
        // Day and month are padded to two digits: 5 March 2031 becomes 05/03/2031.
        value = QStringLiteral("%1/%2/%3")
                    .arg(f.day, 2, 10, QLatin1Char('0'))
                    .arg(f.month, 2, 10, QLatin1Char('0'))
                    .arg(f.year);
    }
    QLabel* text = textLabel(row, l->passwordExpiry() + QStringLiteral(": ") + value, "expiryText",
                             expired ? roles::kError : (soon ? nullptr : roles::kMuted));
    // The soon state was given no colour role above, so its orange is set through the palette. It
    // is changed on a copy, which leaves the label's other colours alone.
    if (soon) {
        QPalette orange = text->palette();
        orange.setColor(QPalette::WindowText, QColor::fromRgba(kOrange));
        text->setPalette(orange);
    }
    // The state as a plain word, which can be read without comparing translated text or colours.
    text->setProperty("expiryState", expired ? "expired" : (soon ? "soon" : "later"));
    line->addWidget(text, 1);
    return row;
}
} // namespace

// ---------------------------------------------------------------------------------------------

LoginDetailSection::LoginDetailSection(ProviderContainer& container, DetailActions actions, QWidget* parent)
    : TypeSection(parent), m_container(container), m_actions(std::move(actions)), m_rows(columnOf(this)) {
    setObjectName(QStringLiteral("loginDetailSection"));
}

void LoginDetailSection::render(const VaultItem& item, const QSet<QString>& revealedKeys) {
    // The code view keeps ticking across updates; everything else is made again.
    if (m_totp) {
        // clearLayout works on what is in the layout, so taking the code view out first is what
        // spares it. It stays a child of the section and is added again below, in its place after
        // the password.
        m_rows->removeWidget(m_totp);
    }
    clearLayout(m_rows);
    if (!item.login) {
        if (m_totp) {
            m_totp->deleteLater();
        }
        return;
    }
    const ItemLogin& login = *item.login;
    const auto l = AppLocalizations::of(this);
    if (present(login.username)) {
        m_rows->addWidget(actionRow(this, m_actions, QStringLiteral("username"), l->username(),
                                    *login.username, QStringLiteral("username")));
    }
    if (present(login.password)) {
        // One string serves as row name, copy key, lookup in revealedKeys and argument of
        // toggleReveal. If lookup and toggle used different keys, a press would not unmask the
        // row.
        const QString key = QStringLiteral("password");
        m_rows->addWidget(actionRow(this, m_actions, key, l->password(), *login.password, key,
                                    !revealedKeys.contains(key), key));
    }
    if (present(login.totp)) {
        // A view that is already there gets the new text and goes back into the column; one is
        // made only when there is none.
        if (m_totp) {
            m_totp->setTotpText(*login.totp);
        } else {
            m_totp = new TotpCodeView(m_container, *login.totp, m_actions.gate, this);
        }
        m_rows->addWidget(m_totp);
    } else if (m_totp) {
        m_totp->deleteLater();
        m_totp = nullptr;
    }
    if (login.passwordExpiresAt) {
        // The clock is read once per render, so the day count stands still until the next one.
        m_rows->addWidget(
            expiryDateRow(this, *login.passwordExpiresAt, m_container.read(clockProvider)->now()));
    }
    if (!login.uris.isEmpty()) {
        m_rows->addSpacing(8);
        m_rows->addWidget(makeSectionLabel(this, QStringLiteral("URL"), "urlLabel"));
        // Read once: a check that has never run (no notifier yet) flagged nothing.
        const auto urlSafety =
            m_container.exists(urlSafetyProvider) ? m_container.read(urlSafetyProvider) : nullptr;
        for (int i = 0; i < login.uris.size(); ++i) {
            std::optional<QString> threat;
            // Asked for each URI on its own: a flagged one marks its own row and leaves the others
            // as they are.
            if (urlSafety && urlSafety->isUrlFlagged(login.uris[i])) {
                threat = urlThreatLabel(*l, urlSafety->threatTypeFor(login.uris[i]));
            }
            m_rows->addWidget(new UriLinkRow(m_container, login.uris[i], m_actions, i, threat, this));
        }
    }
}

CardDetailSection::CardDetailSection(DetailActions actions, QWidget* parent)
    : TypeSection(parent), m_actions(std::move(actions)), m_rows(columnOf(this)) {
    setObjectName(QStringLiteral("cardDetailSection"));
}

void CardDetailSection::render(const VaultItem& item, const QSet<QString>& revealedKeys) {
    // Emptied before the check, so an item without card data leaves an empty section and not the
    // rows of the item before.
    clearLayout(m_rows);
    if (!item.card) {
        return;
    }
    const ItemCard& card = *item.card;
    const auto l = AppLocalizations::of(this);
    if (present(card.cardholderName)) {
        m_rows->addWidget(actionRow(this, m_actions, QStringLiteral("holder"), l->cardholderName(),
                                    *card.cardholderName, QStringLiteral("holder")));
    }
    if (present(card.brand)) {
        // Made directly with two empty callbacks, so the brand has neither a reveal nor a copy
        // button. The expiry row below does the same.
        m_rows->addWidget(
            new DetailFieldRow(QStringLiteral("brand"), l->brand(), *card.brand, false, {}, {}, this));
    }
    if (present(card.number)) {
        const QString key = QStringLiteral("cardNumber");
        m_rows->addWidget(actionRow(this, m_actions, key, l->cardNumber(), *card.number, key,
                                    !revealedKeys.contains(key), key));
    }
    // One half is enough to show the row. Month 04 and year 2030 give "04 / 2030"; without the
    // year the text ends after the slash.
    if (present(card.expMonth) || present(card.expYear)) {
        m_rows->addWidget(new DetailFieldRow(QStringLiteral("expiry"), l->expiry(),
                                             card.expMonth.value_or(QString()) + QStringLiteral(" / ") +
                                                 card.expYear.value_or(QString()),
                                             false, {}, {}, this));
    }
    if (present(card.code)) {
        // Number and code have keys of their own, so revealing one leaves the other masked.
        const QString key = QStringLiteral("cvv");
        m_rows->addWidget(actionRow(this, m_actions, key, QStringLiteral("CVV"), *card.code, key,
                                    !revealedKeys.contains(key), key));
    }
}

IdentityDetailSection::IdentityDetailSection(DetailActions actions, QWidget* parent)
    : TypeSection(parent), m_actions(std::move(actions)), m_rows(columnOf(this)) {
    setObjectName(QStringLiteral("identityDetailSection"));
}

void IdentityDetailSection::render(const VaultItem& item, const QSet<QString>&) {
    clearLayout(m_rows);
    if (!item.identity) {
        return;
    }
    const ItemIdentity& id = *item.identity;
    const auto l = AppLocalizations::of(this);
    // The third address line and the social security number are not shown.
    const std::vector<std::tuple<const char*, QString, const OptText&>> fields{
        {"title", l->title(), id.title},
        {"firstName", l->firstName(), id.firstName},
        {"middleName", l->middleName(), id.middleName},
        {"lastName", l->lastName(), id.lastName},
        {"company", l->company(), id.company},
        {"email", l->emailLabel(), id.email},
        {"phone", l->phone(), id.phone},
        {"address1", l->address(), id.address1},
        {"address2", l->address2(), id.address2},
        {"city", l->city(), id.city},
        {"state", l->stateProvince(), id.state},
        {"postalCode", l->postalCode(), id.postalCode},
        {"country", l->country(), id.country},
        {"username", l->username(), id.username},
        {"passportNumber", l->passportNumber(), id.passportNumber},
        {"licenseNumber", l->licenseNumber(), id.licenseNumber}};
    // The table keeps references into the item, so it must not outlast this call. Its order is the
    // order on screen. The first entry becomes the object name, as in row_email, and the
    // translated label doubles as the copy key.
    for (const auto& [name, label, value] : fields) {
        if (present(value)) {
            m_rows->addWidget(actionRow(this, m_actions, QString::fromLatin1(name), label, *value, label));
        }
    }
}

SshKeyDetailSection::SshKeyDetailSection(DetailActions actions, QWidget* parent)
    : TypeSection(parent), m_actions(std::move(actions)), m_rows(columnOf(this)) {
    setObjectName(QStringLiteral("sshKeyDetailSection"));
}

void SshKeyDetailSection::render(const VaultItem& item, const QSet<QString>&) {
    // Keeps a copy, because toggle and resetReveal rebuild the rows later with no item at hand.
    m_key = item.sshKey;
    rebuild();
}

// Masks the private key again. Hiding asks no gate, and without a key the section just stays
// empty.
void SshKeyDetailSection::resetReveal() {
    m_revealed = false;
    rebuild();
}

QCoro::Task<> SshKeyDetailSection::toggle() {
    // Hiding returns before anything is awaited, so the mask is back within the same call.
    if (m_revealed) {
        m_revealed = false;
        rebuild();
        co_return;
    }
    const Steps step(this);
    auto gate = m_actions.gate;
    const bool passed = co_await step(gate());
    if (!passed) {
        co_return;
    }
    // Set only once the gate has passed, so a refusal changes nothing on screen. The rebuild then
    // swaps the mask for the key and turns the button into one that hides.
    m_revealed = true;
    rebuild();
}

// Makes the whole column from m_key and m_revealed, so a change to either has to be followed by a
// call of this method.
void SshKeyDetailSection::rebuild() {
    clearLayout(m_rows);
    if (!m_key) {
        return;
    }
    const auto l = AppLocalizations::of(this);
    if (present(m_key->keyFingerprint)) {
        m_rows->addWidget(actionRow(this, m_actions, QStringLiteral("fingerprint"), l->fingerprint(),
                                    *m_key->keyFingerprint, l->fingerprint()));
    }
    if (present(m_key->publicKey)) {
        m_rows->addSpacing(8);
        m_rows->addWidget(makeSectionLabel(this, l->publicKey(), "publicKeyLabel"));
        m_rows->addSpacing(4);
        // Filled by keyBox. The public key needs no more than that; the private key below uses the
        // pointer to make its mask inert.
        KeyText* text = nullptr;
        QHBoxLayout* row = keyRow(m_rows, keyBox(this, text, *m_key->publicKey, "publicKeyText"));
        QToolButton* copy =
            iconButton(this, "copyPublicKey", icons::contentCopy, &ColorScheme::onSurfaceVariant);
        copy->setToolTip(l->copy());
        copy->setAccessibleName(l->copy() + QStringLiteral(": ") + l->publicKey());
        // Callback, key and label are captured as copies: the press copies the key this button was
        // made with and reads no member.
        connect(copy, &QToolButton::clicked, this,
                [c = m_actions.copy, v = *m_key->publicKey, k = l->publicKey()] { c(v, k); });
        row->addWidget(copy, 0, Qt::AlignTop);
    }
    if (present(m_key->privateKey)) {
        m_rows->addSpacing(8);
        m_rows->addWidget(makeSectionLabel(this, l->privateKey(), "privateKeyLabel"));
        m_rows->addSpacing(4);
        KeyText* text = nullptr;
        // While masked, the text widget is given the mask and not the key. The copy button below
        // still gets the real key, so copying does not need a reveal first.
        QFrame* box = keyBox(this, text, m_revealed ? *m_key->privateKey : kPrivateKeyMask, "privateKeyText");
        if (!m_revealed) {
            text->makeInert();
        }
        QHBoxLayout* row = keyRow(m_rows, box);
        QToolButton* reveal =
            iconButton(this, "revealPrivateKey", m_revealed ? icons::visibilityOff : icons::visibility,
                       &ColorScheme::onSurfaceVariant);
        reveal->setToolTip(m_revealed ? l->hide() : l->show());
        reveal->setAccessibleName(reveal->toolTip() + QStringLiteral(": ") + l->privateKey());
        // The coroutine is tied to the section and not to the button, because the rebuild at the
        // end of toggle replaces the button that started it.
        connect(reveal, &QToolButton::clicked, this, [this] { runFor(this, toggle(), kTag); });
        row->addWidget(reveal, 0, Qt::AlignTop);
        QToolButton* copy =
            iconButton(this, "copyPrivateKey", icons::contentCopy, &ColorScheme::onSurfaceVariant);
        copy->setToolTip(l->copy());
        copy->setAccessibleName(l->copy() + QStringLiteral(": ") + l->privateKey());
        connect(copy, &QToolButton::clicked, this,
                [c = m_actions.copy, v = *m_key->privateKey, k = l->privateKey()] { c(v, k); });
        row->addWidget(copy, 0, Qt::AlignTop);
    }
}

NotesDetailSection::NotesDetailSection(QWidget* parent) : TypeSection(parent), m_rows(columnOf(this, 4)) {
    setObjectName(QStringLiteral("notesDetailSection"));
}

void NotesDetailSection::render(const VaultItem& item, const QSet<QString>&) {
    clearLayout(m_rows);
    // Returns before the heading is made, so missing or empty notes do not leave a label with
    // nothing below it.
    if (!present(item.notes)) {
        return;
    }
    m_rows->addWidget(makeSectionLabel(this, AppLocalizations::of(this)->notes(), "notesLabel"));
    m_rows->addWidget(selectableLabel(this, *item.notes, "notesText"));
}

// ---------------------------------------------------------------------------------------------

TagChips::TagChips(const QStringList& tags, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tagChips"));
    auto* column = columnOf(this, 6);
    column->addWidget(makeSectionLabel(this, AppLocalizations::of(this)->tags(), "tagsLabel"));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // One chip per entry in the order given, so a tag listed twice shows twice. The heading is
    // made even for an empty list; whoever builds this widget decides whether there is something
    // to show.
    for (const QString& tag : tags) {
        auto* chip = new QFrame(this);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setProperty(roles::kProperty, roles::kChip);
        auto* inner = new QHBoxLayout(chip);
        inner->setContentsMargins(8, 2, 10, 2);
        inner->setSpacing(4);
        inner->addWidget(makeIconLabel(icons::labelOutline, 14, chip, roles::kAccent));
        inner->addWidget(textLabel(chip, tag, "tagText"));
        row->addWidget(chip);
    }
    // Takes up the rest of the width, so the chips keep their natural size instead of spreading
    // over the row.
    row->addStretch(1);
    column->addLayout(row);
}

// ---------------------------------------------------------------------------------------------

CustomFieldsDetailSection::CustomFieldsDetailSection(ProviderContainer& container,
                                                     std::function<QCoro::Task<bool>()> gate, QWidget* parent)
    : QWidget(parent), m_container(container), m_gate(std::move(gate)), m_rows(columnOf(this, 2)) {
    setObjectName(QStringLiteral("customFieldsDetailSection"));
}

void CustomFieldsDetailSection::setFields(const QList<CustomField>& fields) {
    m_fields = fields;
    rebuild();
}

void CustomFieldsDetailSection::resetReveal() {
    // Hides all revealed fields in one go and, like hiding a single one, asks no gate.
    m_revealed.clear();
    rebuild();
}

QCoro::Task<> CustomFieldsDetailSection::toggle(int index) {
    // remove returns true only if the index was in the set, so one call both tests for a revealed
    // field and hides it.
    if (m_revealed.remove(index)) {
        rebuild();
        co_return;
    }
    const Steps step(this);
    auto gate = m_gate;
    const bool passed = co_await step(gate());
    if (!passed) {
        co_return;
    }
    // The set holds positions in m_fields, which rebuild looks up by its loop index. The index is
    // added only after the gate has passed.
    m_revealed.insert(index);
    rebuild();
}

// The text comes by value, since the coroutine can run on after the click handler has returned.
// The gate is asked for each copy, also for a field that is not hidden.
QCoro::Task<> CustomFieldsDetailSection::copy(QString value) {
    const Steps step(this);
    auto gate = m_gate;
    const bool passed = co_await step(gate());
    if (!passed) {
        co_return;
    }
    auto clipboard = m_container.read(clipboardServiceProvider);
    co_await step(clipboard->copyWithAutoClear(value));
    // Follows the awaited copy, so a copy that throws does not get a message of success.
    showSnack(this, AppLocalizations::of(this)->fieldValueCopied(), kSnackBarCopiedMs);
}

void CustomFieldsDetailSection::rebuild() {
    clearLayout(m_rows);
    m_rows->addWidget(
        makeSectionLabel(this, AppLocalizations::of(this)->customFields(), "customFieldsLabel"));
    for (int i = 0; i < m_fields.size(); ++i) {
        const CustomField& field = m_fields[i];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("customField_%1").arg(i));
        auto* column = columnOf(row, 2);
        column->setContentsMargins(0, 6, 0, 2);
        // A missing and an empty name both become the dash, so the row and its buttons still have
        // something to be called by.
        const QString name = present(field.name) ? *field.name : kDash;
        column->addWidget(smallLabel(row, name, "fieldName"));
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        if (field.type == CustomFieldType::boolean) {
            // Only the exact text "true" is on; a missing value, an empty one or "True" shows as
            // false.
            const bool on = field.value == QStringLiteral("true");
            line->addWidget(makeIconLabel(on ? icons::checkBox : icons::checkBoxBlank, 18, row,
                                          on ? roles::kAccent : roles::kMuted));
            const QString shown = on ? QStringLiteral("true") : QStringLiteral("false");
            QLabel* value = textLabel(row, shown, "fieldValue");
            value->setAccessibleName(spokenValue(this, name, shown, false));
            line->addWidget(value, 1);
            column->addLayout(line);
            m_rows->addWidget(row);
            // A boolean row ends here, with no reveal or copy button.
            continue;
        }
        const bool hidden = field.type == CustomFieldType::hidden;
        // Also true for a field that is not hidden at all. At position 2, a text field is shown as
        // it is, while a hidden one is shown only if the set contains 2.
        const bool revealed = !hidden || m_revealed.contains(i);
        QLabel* value =
            selectableLabel(row, revealed ? field.value.value_or(kDash) : kHiddenFieldMask, "fieldValue");
        // The real value goes in either way; spokenValue replaces it while the field is masked.
        value->setAccessibleName(spokenValue(this, name, field.value.value_or(kDash), !revealed));
        if (hidden) {
            value->setFont(fixedPitchFont(14));
        }
        if (!revealed) {
            value->setTextInteractionFlags(Qt::NoTextInteraction);
        }
        line->addWidget(value, 1);
        if (hidden) {
            QToolButton* reveal =
                iconButton(row, "revealField", revealed ? icons::visibilityOff : icons::visibility,
                           &ColorScheme::onSurfaceVariant);
            reveal->setToolTip(revealTooltip(this, revealed));
            reveal->setAccessibleName(fieldAction(reveal->toolTip(), name));
            // The index is captured by value, as the loop variable is long gone when the button is
            // pressed.
            connect(reveal, &QToolButton::clicked, this, [this, i] { runFor(this, toggle(i), kTag); });
            line->addWidget(reveal, 0, Qt::AlignTop);
        }
        // The dash above stands in for a missing value only, while present also turns down an
        // empty one. Neither gets a copy button, so the dash itself cannot be copied.
        if (present(field.value)) {
            QToolButton* copyButton =
                iconButton(row, "copyField", icons::contentCopy, &ColorScheme::onSurfaceVariant);
            copyButton->setToolTip(copyTooltip(this));
            copyButton->setAccessibleName(fieldAction(copyTooltip(this), name));
            connect(copyButton, &QToolButton::clicked, this,
                    [this, v = *field.value] { runFor(this, copy(v), kTag); });
            line->addWidget(copyButton, 0, Qt::AlignTop);
        }
        column->addLayout(line);
        m_rows->addWidget(row);
    }
}

// ---------------------------------------------------------------------------------------------

CopiedBadge::CopiedBadge(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("copiedBadge"));
    const QColor green = QColor::fromRgba(kGreen);
    // The selector names this one frame, so the object name above has to match it. QLabel derives
    // from QFrame, and a bare QFrame rule would draw the border round the icon and the text as
    // well. HexArgb writes the alpha into the colour; the default form of name() leaves it out.
    setStyleSheet(
        QStringLiteral("QFrame#copiedBadge { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(withAlpha(green, 30).name(QColor::HexArgb), withAlpha(green, 100).name(QColor::HexArgb)));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(6);
    line->addWidget(makeIconLabel(icons::checkCircleOutline, 16, this, green));
    m_text = textLabel(this, QString(), "copiedBadgeText");
    line->addWidget(m_text, 1);
    // The label is made empty, and this callback is the one place that fills it.
    bindTexts(this, [this](const AppLocalizations& l) { m_text->setText(l.copiedToClipboard()); });
}

QString CopiedBadge::text() const {
    return m_text->text();
}

// ---------------------------------------------------------------------------------------------

MaskedValueField::MaskedValueField(ProviderContainer& container, const QString& name, const QString& label,
                                   const QString& value, bool masked,
                                   std::function<QCoro::Task<bool>()> guard, QWidget* parent)
    : QWidget(parent), m_container(container), m_value(value), m_masked(masked), m_guard(std::move(guard)) {
    // masked is fixed for the life of the field and decides whether there is a reveal button at
    // all; m_revealed then switches what is shown. With an empty guard, reveal and copy go ahead
    // without asking.
    setObjectName(QStringLiteral("field_") + name);
    auto* column = columnOf(this, 2);
    column->setContentsMargins(0, 4, 0, 4);
    m_label = smallLabel(this, label, "fieldLabel");
    column->addWidget(m_label);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    m_shown = textLabel(this, QString(), "fieldValue");
    // A long value is cut instead of widening the field, so the buttons after it stay in view.
    m_shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(m_shown, 1);
    if (m_masked) {
        m_reveal = iconButton(this, "revealButton", icons::visibility, &ColorScheme::onSurfaceVariant);
        connect(m_reveal, &QToolButton::clicked, this, [this] { runFor(this, toggle(), kTag); });
        line->addWidget(m_reveal);
    }
    m_copy = iconButton(this, "copyButton", icons::contentCopy, &ColorScheme::onSurfaceVariant);
    connect(m_copy, &QToolButton::clicked, this, [this] { runFor(this, copy(), kTag); });
    line->addWidget(m_copy);
    column->addLayout(line);
    // The value text and the buttons' tooltips and accessible names are set in refresh and not
    // above, so the field is complete only after that has run.
    bindTexts(this, [this](const AppLocalizations&) { refresh(); });
}

QString MaskedValueField::shownValue() const {
    return m_shown->text();
}

// Brings text, selection, icons and spoken names in line with m_revealed, so it has to follow each
// change of that flag or of m_subject. A field made without a mask counts as plain whatever the
// flag says.
void MaskedValueField::refresh() {
    const bool plain = !m_masked || m_revealed;
    // This mask is worked out from the value, unlike the fixed kDetailMask of a detail row.
    m_shown->setText(plain ? m_value : lengthMask(m_value));
    m_shown->setTextInteractionFlags(plain ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                           : Qt::NoTextInteraction);
    const QString label = m_label->text();
    m_shown->setAccessibleName(spokenValue(this, label, m_value, !plain));
    // The subject goes into the names of the buttons only: the label Password and the subject Mail
    // give "Copy: Password Mail". The spoken value keeps the bare label.
    const QString subject = m_subject.isEmpty() ? label : label + QLatin1Char(' ') + m_subject;
    if (m_reveal) {
        setIconButton(m_reveal, m_revealed ? icons::visibilityOff : icons::visibility,
                      &ColorScheme::onSurfaceVariant, revealTooltip(this, m_revealed));
        m_reveal->setAccessibleName(fieldAction(revealTooltip(this, m_revealed), subject));
    }
    setIconButton(m_copy, icons::contentCopy, &ColorScheme::onSurfaceVariant, copyTooltip(this));
    m_copy->setAccessibleName(fieldAction(copyTooltip(this), subject));
}

// Tells apart the buttons of several fields with the same label. An empty subject brings back the
// label alone.
void MaskedValueField::setActionSubject(const QString& subject) {
    m_subject = subject;
    refresh();
}

QCoro::Task<> MaskedValueField::toggle() {
    if (m_revealed) {
        m_revealed = false;
        refresh();
        co_return;
    }
    const Steps step(this);
    // The guard is optional, and calling an empty std::function would throw, so it is tested
    // first. Without one the value is revealed straight away.
    if (m_guard) {
        auto ask = m_guard;
        const bool passed = co_await step(ask());
        if (!passed) {
            co_return;
        }
    }
    m_revealed = true;
    refresh();
}

QCoro::Task<> MaskedValueField::copy() {
    const Steps step(this);
    if (m_guard) {
        auto ask = m_guard;
        const bool passed = co_await step(ask());
        if (!passed) {
            co_return;
        }
    }
    auto clipboard = m_container.read(clipboardServiceProvider);
    // Copies the real value even while the mask is shown, and leaves the reveal state as it is.
    co_await step(clipboard->copyWithAutoClear(m_value));
    showSnack(this, AppLocalizations::of(this)->copiedToClipboard(), kSnackBarCopiedMs);
}

} // namespace kelvory

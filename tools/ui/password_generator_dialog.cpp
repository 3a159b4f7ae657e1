/*
 * Shows a generated password with its strength, length and character sets, and hands it back when
 * accepted. Control runs in one circle: a click or slider move calls the notifier, its changed
 * signal calls render, and render rewrites the widgets from the notifier's state. The widgets
 * therefore keep no settings of their own, and a new control needs both a call to the notifier and
 * a line in render. The constructor builds the widgets first, connects them next and calls render
 * last, since render touches nearly all of them. The result is copied out of the notifier only
 * when the use button is pressed.
 */
#include "tools/ui/password_generator_dialog.h"

#include "kit/icons.h"
#include "kit/kit_roles.h"
#include "kit/theme.h"
#include "kit/themed_icon.h"
#include "tools/ui/tool_widgets.h"

#include "platform/provider_container.h"
#include "platform/run_for.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace kelvory {

namespace {

// The generator's own texts: the same in every language, so they are not in the catalogue.
namespace texts {
const QString title = QStringLiteral("Generatore password");
const QString copy = QStringLiteral("Copia");
const QString copied = QStringLiteral("Copiata!");
const QString regenerate = QStringLiteral("Rigenera");
const QString length = QStringLiteral("Lunghezza: ");
const QString cancel = QStringLiteral("Annulla");
const QString use = QStringLiteral("Usa password");
const QString empty = QStringLiteral("—");
} // namespace texts

// Ties an option to its chip's object name and label, so the constructor can build the chips in
// one loop.
struct ChipSpec {
    GeneratorOption option;
    const char* objectName;
    QString label;
};

// The order here is the order in which the chips are laid out. The array is built on the first
// call and shared afterwards. A further option needs an entry here, a larger array size and a case
// in optionOn.
const std::array<ChipSpec, 5>& chipSpecs() {
    static const std::array<ChipSpec, 5> specs = {{
        {GeneratorOption::upper, "chipUpper", QStringLiteral("A–Z")},
        {GeneratorOption::lower, "chipLower", QStringLiteral("a–z")},
        {GeneratorOption::digits, "chipDigits", QStringLiteral("0–9")},
        {GeneratorOption::symbols, "chipSymbols", QStringLiteral("!@#…")},
        {GeneratorOption::avoidAmbiguous, "chipAvoidAmbiguous", QStringLiteral("No ambigui")},
    }};
    return specs;
}

// Reads the flag that belongs to an option, so render can set the chips in a loop. There is no
// default label, which lets the compiler warn about an enumerator without a case; at run time such
// a value would read avoidAmbiguous.
bool optionOn(const PasswordGeneratorState& s, GeneratorOption option) {
    switch (option) {
    case GeneratorOption::upper:
        return s.upper;
    case GeneratorOption::lower:
        return s.lower;
    case GeneratorOption::digits:
        return s.digits;
    case GeneratorOption::symbols:
        return s.symbols;
    case GeneratorOption::avoidAmbiguous:
        break;
    }
    return s.avoidAmbiguous;
}

// The strongest level leaves the switch and takes the last return, so every path gives a text.
// strengthColor is built the same way, and the two have to cover the same levels.
QString strengthLabel(PasswordStrength strength) {
    switch (strength) {
    case PasswordStrength::veryWeak:
        return QStringLiteral("Molto debole");
    case PasswordStrength::weak:
        return QStringLiteral("Debole");
    case PasswordStrength::good:
        return QStringLiteral("Buona");
    case PasswordStrength::strong:
        return QStringLiteral("Forte");
    case PasswordStrength::veryStrong:
        break;
    }
    return QStringLiteral("Molto forte");
}

// The meter's colours mean the same in both themes: Material red, orange, amber, light green
// and green.
QColor strengthColor(PasswordStrength strength) {
    switch (strength) {
    case PasswordStrength::veryWeak:
        return QColor(0xF4, 0x43, 0x36);
    case PasswordStrength::weak:
        return QColor(0xFF, 0x98, 0x00);
    case PasswordStrength::good:
        return QColor(0xFF, 0xC1, 0x07);
    case PasswordStrength::strong:
        return QColor(0x8B, 0xC3, 0x4A);
    case PasswordStrength::veryStrong:
        break;
    }
    return QColor(0x4C, 0xAF, 0x50);
}

// Sets only what the copy and regenerate buttons share. The caller adds icon, tooltip and
// accessible name, without which the button would be blank and unnamed.
QToolButton* iconButton(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty(roles::kProperty, roles::kIconButton);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// A thin bar filled from the left by a fraction of its width: a fill of 0.5 on a 200 pixel bar
// colours 100 pixels. It does not clamp the fraction; the clip in paintEvent keeps the paint
// inside the track.
class PasswordGeneratorDialog::StrengthBar : public QWidget {
public:
    explicit StrengthBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("strengthBar"));
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(double fill, QColor color) {
        m_fill = fill;
        m_color = color;
        // Only schedules a repaint; the new values are drawn when the event loop delivers the
        // paint event.
        update();
    }
    double fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 4, 4);
        // The fill below is a plain rectangle, so the clip is what gives it the track's rounded
        // ends.
        painter.setClipPath(track);
        painter.fillPath(track, currentScheme().surfaceContainerHighest);
        // With a fill of 0 the colour is not used, which is why render may pass an invalid QColor
        // when there is no meter.
        if (m_fill > 0) {
            painter.fillRect(QRectF(0, 0, width() * m_fill, height()), m_color);
        }
    }

private:
    double m_fill = 0;
    QColor m_color;
};

// Makes a notifier from the container and leaves the rest to the other constructor, which also
// accepts one prepared by the caller.
PasswordGeneratorDialog::PasswordGeneratorDialog(ProviderContainer& container, QWidget* parent)
    : PasswordGeneratorDialog(PasswordGeneratorNotifier::create(container), parent) {}

// Takes ownership of the notifier, which must not be null: its state is read while the widgets are
// built.
PasswordGeneratorDialog::PasswordGeneratorDialog(std::unique_ptr<PasswordGeneratorNotifier> notifier,
                                                 QWidget* parent)
    : QDialog(parent), m_notifier(std::move(notifier)) {
    setObjectName(QStringLiteral("passwordGeneratorDialog"));
    setWindowTitle(texts::title);
    setAccessibleName(texts::title);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* sparkle = makeIconLabel(icons::autoAwesome, 22, this);
    sparkle->setProperty(roles::kProperty, roles::kAccent);
    titleRow->addWidget(sparkle);
    QLabel* title = dialogTitle(this, "generatorTitle");
    title->setText(texts::title);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    column->addSpacing(20);

    m_valueBox = new QFrame(this);
    m_valueBox->setObjectName(QStringLiteral("generatedValueBox"));
    m_valueBox->setProperty(roles::kProperty, roles::kValueBox);
    auto* valueRow = new QHBoxLayout(m_valueBox);
    valueRow->setContentsMargins(12, 10, 12, 10);
    valueRow->setSpacing(4);
    m_value = new WrappedTextView(m_valueBox, monospaceFont(16));
    m_value->setObjectName(QStringLiteral("generatedValue"));
    valueRow->addWidget(m_value, 1);
    m_copy = iconButton(m_valueBox, "copyGenerated");
    valueRow->addWidget(m_copy, 0, Qt::AlignTop);
    m_regenerate = iconButton(m_valueBox, "regenerate");
    m_regenerate->setToolTip(texts::regenerate);
    m_regenerate->setAccessibleName(texts::regenerate);
    m_regenerate->setIcon(themedIcon(icons::refresh, &ColorScheme::onSurfaceVariant, 20));
    valueRow->addWidget(m_regenerate, 0, Qt::AlignTop);
    column->addWidget(m_valueBox);
    column->addSpacing(8);

    auto* strengthRow = new QHBoxLayout;
    strengthRow->setSpacing(10);
    m_bar = new StrengthBar(this);
    strengthRow->addWidget(m_bar, 1, Qt::AlignVCenter);
    m_strength = new QLabel(this);
    m_strength->setObjectName(QStringLiteral("strengthText"));
    m_strength->setTextFormat(Qt::PlainText);
    strengthRow->addWidget(m_strength);
    column->addLayout(strengthRow);
    column->addSpacing(20);

    m_length = new QLabel(this);
    m_length->setObjectName(QStringLiteral("lengthLabel"));
    m_length->setTextFormat(Qt::RichText); // our own digits in bold, no user text
    column->addWidget(m_length);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("lengthSlider"));
    // The range is set before the value because a slider clamps its value to the range in force,
    // which is 0 to 99 by default.
    m_slider->setRange(PasswordGeneratorState::kMinLength, PasswordGeneratorState::kMaxLength);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setAccessibleName(texts::length.trimmed());
    // Set before valueChanged is connected, so the starting length is not sent back to the
    // notifier as a change.
    m_slider->setValue(m_notifier->state().length);
    column->addWidget(m_slider);
    column->addSpacing(8);

    auto* chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("generatorChips"));
    auto* flow = new FlowLayout(chips, 8, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const ChipSpec& spec : chipSpecs()) {
        QPushButton* chip = makeToolChip(chips, spec.label, spec.objectName);
        flow->addWidget(chip);
        m_chips.emplace(spec.option, chip);
        const GeneratorOption option = spec.option;
        // The click only passes the option on; whether the chip looks checked is decided by render
        // from the resulting state.
        connect(chip, &QPushButton::clicked, this, [this, option] { m_notifier->toggle(option); });
    }
    column->addWidget(chips);
    column->addSpacing(24);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = new QPushButton(texts::cancel, this);
    m_cancel->setObjectName(QStringLiteral("generatorCancel"));
    m_cancel->setProperty(roles::kProperty, roles::kTextButton);
    // A focused auto-default button takes over Enter, so it is off here and Enter stays with the
    // use button, which is made the default below.
    m_cancel->setAutoDefault(false);
    actions->addWidget(m_cancel);
    m_use = new QPushButton(texts::use, this);
    m_use->setObjectName(QStringLiteral("generatorUse"));
    m_use->setProperty(roles::kProperty, roles::kFilledButton);
    m_use->setMinimumSize(64, 40);
    m_use->setIconSize(QSize(18, 18));
    m_use->setIcon(themedIcon(icons::check, &ColorScheme::onPrimary, 18));
    m_use->setDefault(true);
    actions->addWidget(m_use);
    column->addLayout(actions);

    connect(m_copy, &QToolButton::clicked, this, [this] {
        PasswordGeneratorNotifier* generator = m_notifier.get();
        runFor(this, generator->copy(), QStringLiteral("PasswordGenerator"));
    });
    connect(m_regenerate, &QToolButton::clicked, this, [this] { m_notifier->regenerate(); });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Lets only real changes through. Dragging from 16 to 20 calls setLength(20); a value the
        // state already holds is ignored.
        if (value != m_notifier->state().length) {
            m_notifier->setLength(value);
        }
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_use, &QPushButton::clicked, this, [this] {
        // The result is stored before accept(), so whoever is told of the acceptance can already
        // read it. Without a password the dialog stays open and m_result stays empty.
        m_result = m_notifier->result();
        if (m_result) {
            accept();
        }
    });
    // Connected before the first render, which fills the widgets from the starting state without
    // waiting for a change.
    connect(m_notifier.get(), &PasswordGeneratorNotifier::changed, this, &PasswordGeneratorDialog::render);
    render();
}

PasswordGeneratorDialog::~PasswordGeneratorDialog() = default;

QString PasswordGeneratorDialog::strengthText() const {
    return m_strength->text();
}

double PasswordGeneratorDialog::strengthFill() const {
    return m_bar->fill();
}

// Reads the view rather than the state, and render gives the view a dash in place of an empty
// value.
QString PasswordGeneratorDialog::shownValue() const {
    return m_value->text();
}

// Rewrites the whole dialog from the state, whatever part of it changed, so it can be called at
// any time once the widgets exist. An empty value shows a muted dash and disables both the copy
// and the use button.
void PasswordGeneratorDialog::render() {
    const PasswordGeneratorState& s = m_notifier->state();
    const bool hasValue = !s.value.isEmpty();
    m_value->set(hasValue ? s.value : texts::empty,
                 hasValue ? &ColorScheme::onSurface : &ColorScheme::onSurfaceVariant);
    m_copy->setEnabled(hasValue);
    // Both branches set icon, tooltip and accessible name, because the button has to return to its
    // normal look once copied is false again.
    if (s.copied) {
        m_copy->setIcon(glyphIcon(icons::check, strengthColor(PasswordStrength::veryStrong), 20));
        m_copy->setToolTip(texts::copied);
        m_copy->setAccessibleName(texts::copied);
    } else {
        m_copy->setIcon(themedIcon(icons::contentCopy, &ColorScheme::onSurfaceVariant, 20));
        m_copy->setToolTip(texts::copy);
        m_copy->setAccessibleName(texts::copy);
    }
    // Without a meter the bar is emptied and the text cleared, so no strength of an earlier value
    // remains. With one, strength good and 62 bits read "Buona (62 bit)" in the colour of the bar.
    if (const auto meter = m_notifier->strengthMeter()) {
        const QColor color = strengthColor(meter->strength);
        m_bar->set(meter->fill, color);
        m_strength->setText(
            QStringLiteral("%1 (%2 bit)").arg(strengthLabel(meter->strength)).arg(meter->roundedBits));
        // A colour of the strength, the same in both themes.
        QPalette palette = m_strength->palette();
        palette.setColor(QPalette::WindowText, color);
        m_strength->setPalette(palette);
    } else {
        m_bar->set(0, QColor());
        m_strength->clear();
    }
    m_length->setText(texts::length + QStringLiteral("<b>%1</b>").arg(s.length));
    // The accessible name repeats the text without markup, so a screen reader is not given the
    // bold tags: a length of 16 reads "Lunghezza: 16".
    m_length->setAccessibleName(texts::length + QString::number(s.length));
    if (m_slider->value() != s.length) {
        // The slider is following the state here, so its signal is blocked to keep valueChanged
        // from calling the notifier in the middle of a render.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(s.length);
    }
    for (const auto& [option, chip] : m_chips) {
        chip->setChecked(optionOn(s, option));
    }
    m_use->setEnabled(hasValue);
    // A longer value wraps onto more lines: the window follows its content's height, which a
    // top-level layout does not do by itself. The layouts learn of the value's new height only
    // on a later turn of the event loop: until the box around it is told too, the window would
    // be fitted to the previous value's lines and cut the new one.
    m_valueBox->updateGeometry();
    // The width is fixed at 440, so only the height is worked out. The window grows when the value
    // wraps onto another line and shrinks when it needs fewer; a height that is not positive or
    // already right causes no resize.
    const int fitted = layout()->totalHeightForWidth(width());
    if (fitted > 0 && fitted != height()) {
        resize(width(), fitted);
    }
}

} // namespace kelvory

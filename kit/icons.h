#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QPainter;
class QRect;
class QWidget;

namespace kelvory {

// One glyph of the Material Icons font (family "Material Icons", Debian's
// fonts-material-design-icons-iconfont), named by its code point. The font has only the filled
// style; where a design asks for an outlined icon, the "_outline" glyph is used when the font
// has one, else the filled one.
struct IconGlyph {
    char16_t codePoint;
    QString text() const { return QString(QChar(codePoint)); }
    friend bool operator==(IconGlyph, IconGlyph) = default;
};

namespace icons {
inline constexpr IconGlyph add{0xe145};
inline constexpr IconGlyph alternateEmail{0xe0e6};
inline constexpr IconGlyph arrowBack{0xe5c4};
inline constexpr IconGlyph attachFile{0xe226};
inline constexpr IconGlyph autoAwesome{0xe65f};
inline constexpr IconGlyph backup{0xe864};
inline constexpr IconGlyph badge{0xea67};
inline constexpr IconGlyph barChart{0xe26b};
inline constexpr IconGlyph business{0xe0af};
inline constexpr IconGlyph bolt{0xea0b};
inline constexpr IconGlyph brightnessAuto{0xe1ab};
inline constexpr IconGlyph calendarToday{0xe935};
inline constexpr IconGlyph cancel{0xe5c9};
inline constexpr IconGlyph check{0xe5ca};
inline constexpr IconGlyph checkBox{0xe834};
inline constexpr IconGlyph checkBoxBlank{0xe835};
inline constexpr IconGlyph checkCircle{0xe86c};
inline constexpr IconGlyph checkCircleOutline{0xe92d};
inline constexpr IconGlyph chevronRight{0xe5cc};
inline constexpr IconGlyph clear{0xe14c};
inline constexpr IconGlyph close{0xe5cd};
inline constexpr IconGlyph cloud{0xe2bd};
inline constexpr IconGlyph cloudQueue{0xe2c2};
inline constexpr IconGlyph cloudUpload{0xe2c3};
inline constexpr IconGlyph code{0xe86f};
inline constexpr IconGlyph contentCopy{0xe14d};
inline constexpr IconGlyph createNewFolder{0xe2cc};
inline constexpr IconGlyph creditCard{0xe870};
inline constexpr IconGlyph darkMode{0xe51c};
inline constexpr IconGlyph deleteForever{0xe92b};
inline constexpr IconGlyph deleteIcon{0xe872};
inline constexpr IconGlyph deleteOutline{0xe92e};
inline constexpr IconGlyph deleteSweep{0xe16c};
inline constexpr IconGlyph desktopWindows{0xe30c};
inline constexpr IconGlyph devices{0xe1b1};
inline constexpr IconGlyph dns{0xe875};
inline constexpr IconGlyph download{0xf090};
inline constexpr IconGlyph edit{0xe3c9};
inline constexpr IconGlyph email{0xe0be};
inline constexpr IconGlyph error{0xe000};
inline constexpr IconGlyph errorOutline{0xe001};
inline constexpr IconGlyph event{0xe878};
inline constexpr IconGlyph expandLess{0xe5ce};
inline constexpr IconGlyph expandMore{0xe5cf};
inline constexpr IconGlyph familyRestroom{0xf1a2};
inline constexpr IconGlyph fingerprint{0xe90d};
inline constexpr IconGlyph folder{0xe2c7};
inline constexpr IconGlyph folderOff{0xeb83};
inline constexpr IconGlyph folderOpen{0xe2c8};
inline constexpr IconGlyph gridView{0xe9b0};
inline constexpr IconGlyph healthAndSafety{0xe1d5};
inline constexpr IconGlyph helpOutline{0xe8fd};
inline constexpr IconGlyph hourglass{0xe88b};
inline constexpr IconGlyph info{0xe88e};
inline constexpr IconGlyph infoOutline{0xe88f};
inline constexpr IconGlyph input{0xe890};
inline constexpr IconGlyph insights{0xf092};
inline constexpr IconGlyph key{0xe73c};
inline constexpr IconGlyph keyboard{0xe312};
inline constexpr IconGlyph labelOutline{0xe893};
inline constexpr IconGlyph lan{0xeb2f};
inline constexpr IconGlyph language{0xe894};
inline constexpr IconGlyph lightMode{0xe518};
inline constexpr IconGlyph link{0xe157};
inline constexpr IconGlyph lock{0xe897};
inline constexpr IconGlyph lockClock{0xef57};
inline constexpr IconGlyph lockOpen{0xe898};
inline constexpr IconGlyph lockOutline{0xe899};
inline constexpr IconGlyph logout{0xe9ba};
inline constexpr IconGlyph menu{0xe5d2};
inline constexpr IconGlyph monitor{0xef5b};
inline constexpr IconGlyph moreVert{0xe5d4};
inline constexpr IconGlyph note{0xe06f};
inline constexpr IconGlyph openInNew{0xe89e};
inline constexpr IconGlyph palette{0xe40a};
inline constexpr IconGlyph people{0xe7fb};
inline constexpr IconGlyph peopleOutline{0xe7fc};
inline constexpr IconGlyph person{0xe7fd};
inline constexpr IconGlyph personOutline{0xe7ff};
inline constexpr IconGlyph policy{0xea17};
inline constexpr IconGlyph privacyTip{0xf0dc};
inline constexpr IconGlyph radioChecked{0xe837};
inline constexpr IconGlyph radioUnchecked{0xe836};
inline constexpr IconGlyph receipt{0xe8b0};
inline constexpr IconGlyph refresh{0xe5d5};
inline constexpr IconGlyph removeModerator{0xe9d4};
inline constexpr IconGlyph restore{0xe8b3};
inline constexpr IconGlyph search{0xe8b6};
inline constexpr IconGlyph security{0xe32a};
inline constexpr IconGlyph settings{0xe8b8};
inline constexpr IconGlyph shield{0xe9e0};
inline constexpr IconGlyph shieldMoon{0xeaa9};
inline constexpr IconGlyph smartphone{0xe32c};
inline constexpr IconGlyph star{0xe838};
inline constexpr IconGlyph stop{0xe047};
inline constexpr IconGlyph storage{0xe1db};
inline constexpr IconGlyph swapHoriz{0xe8d4};
inline constexpr IconGlyph sync{0xe627};
inline constexpr IconGlyph tableChart{0xe265};
inline constexpr IconGlyph tableView{0xf1be};
inline constexpr IconGlyph terminal{0xeb8e};
inline constexpr IconGlyph timer{0xe425};
inline constexpr IconGlyph upload{0xf09b};
inline constexpr IconGlyph usb{0xe1e0};
inline constexpr IconGlyph verified{0xef76};
inline constexpr IconGlyph verifiedUser{0xe8e8};
inline constexpr IconGlyph visibility{0xe8f4};
inline constexpr IconGlyph visibilityOff{0xe8f5};
inline constexpr IconGlyph vpnKey{0xe0da};
inline constexpr IconGlyph warning{0xe002};
inline constexpr IconGlyph warningAmber{0xf083};
inline constexpr IconGlyph wifiFind{0xeb31};
inline constexpr IconGlyph wifiOff{0xe648};
} // namespace icons

inline const QString kIconFontFamily = QStringLiteral("Material Icons");

// Whether the icon font can be drawn (installed system-wide, or loaded from the font file).
bool iconFontAvailable();
// The icon font at a pixel size; ligatures work too (a QLabel with the text "lock").
QFont iconFont(int pixelSize);
// A label that shows one glyph at a size, in the colour of its palette's WindowText (or the
// given colour). Icons are decoration: the label takes no focus.
QLabel* makeIconLabel(IconGlyph glyph, int pixelSize, QWidget* parent, QColor color = {});
// A glyph drawn into an icon for buttons and actions (normal and disabled forms, at scales 1 and
// 2). Icons of one glyph, colour and size share their pixmaps, drawn once and kept in a bounded
// cache of the GUI thread.
QIcon glyphIcon(IconGlyph glyph, QColor color, int pixelSize = 24);
// Draws a glyph of the icon font centred in rect (for delegates and painted tiles).
void paintGlyph(QPainter* p, IconGlyph glyph, const QRect& rect, int pixelSize, const QColor& color);

} // namespace kelvory

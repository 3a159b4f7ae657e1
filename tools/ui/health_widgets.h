#pragma once

#include "kit/icons.h"
#include "tools/password_health.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFrame>
#include <QListView>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace kelvory {

// The fixed colours of the health and statistics screens: each names a kind of finding or a
// kind of item, the same in both themes.
namespace health_colors {
inline const QColor green{0x4C, 0xAF, 0x50};
inline const QColor teal{0x00, 0x96, 0x88};
inline const QColor orange{0xFF, 0x98, 0x00};
inline const QColor red{0xF4, 0x43, 0x36};
inline const QColor amber{0xFF, 0xC1, 0x07};
inline const QColor deepOrange{0xFF, 0x57, 0x22};
inline const QColor blue{0x21, 0x96, 0xF3};
inline const QColor purple{0x9C, 0x27, 0xB0};
inline const QColor indigo{0x3F, 0x51, 0xB5};
inline const QColor deepPurple{0x67, 0x3A, 0xB7};
inline const QColor brown{0x79, 0x55, 0x48};
inline const QColor grey{0x9E, 0x9E, 0x9E};
} // namespace health_colors

// Glyphs of these screens that the kit's list does not name.
namespace health_icons {
inline constexpr IconGlyph refresh{0xe5d5};
inline constexpr IconGlyph copyAll{0xe2ec};
inline constexpr IconGlyph removeModerator{0xe9d4}; // a crossed shield
inline constexpr IconGlyph eventBusy{0xe615};
inline constexpr IconGlyph publicOff{0xf1ca};
inline constexpr IconGlyph travelExplore{0xe2db};
inline constexpr IconGlyph expandMore{0xe5cf};
inline constexpr IconGlyph expandLess{0xe5ce};
inline constexpr IconGlyph accountTree{0xe97a};
inline constexpr IconGlyph star{0xe838};
inline constexpr IconGlyph pieChart{0xe6c4};
inline constexpr IconGlyph stickyNote{0xf1fc};
inline constexpr IconGlyph trendingUp{0xe8e5};
inline constexpr IconGlyph calendarToday{0xe935};
inline constexpr IconGlyph dateRange{0xe916};
inline constexpr IconGlyph eventNote{0xe616};
inline constexpr IconGlyph attachFile{0xe226};
inline constexpr IconGlyph attachment{0xe2bc};
inline constexpr IconGlyph fileCopy{0xe173};
inline constexpr IconGlyph storage{0xe1db};
inline constexpr IconGlyph hourglass{0xe88b};
inline constexpr IconGlyph folderOff{0xeb83};
inline constexpr IconGlyph apartment{0xea40};
inline constexpr IconGlyph collectionsBookmark{0xe431};
inline constexpr IconGlyph label{0xe892};
inline constexpr IconGlyph labelOutline{0xe893};
inline constexpr IconGlyph notes{0xe26c};
inline constexpr IconGlyph viewList{0xe8ef};
inline constexpr IconGlyph folderOpen{0xe2c8};
} // namespace health_icons

QColor healthBandColor(HealthBand band);

// The score ring: a track circle and, over it, an arc in the band colour from the top,
// clockwise over score/100 of the circle, with the score and "/100" in its centre.
class HealthScoreRing : public QWidget {
    Q_OBJECT
public:
    explicit HealthScoreRing(QWidget* parent = nullptr);
    void setScore(int score, QColor color);
    double progress() const { return m_score / 100.0; }
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {120, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_score = 0;
    QColor m_color;
};

// A small label in bold letters of a colour, on a faint tint of it with a thin border.
QLabel* makeColorChip(const QString& text, QColor color, QWidget* parent,
                      const char* objectName = "colorChip");

// A card holding a tile that folds its content away: the leading icon, the title and the
// subtitle, and a chevron; a click on the header opens or closes it.
class ExpandableCard : public QFrame {
    Q_OBJECT
public:
    ExpandableCard(const char* objectName, QWidget* parent = nullptr);
    void setHeader(IconGlyph icon, QColor iconColor, const QString& title, QColor titleColor,
                   const QString& subtitle);
    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    QString title() const;
    QString subtitle() const;

signals:
    void toggled(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_header;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_chevron;
    QWidget* m_content;
    QVBoxLayout* m_contentLayout;
    bool m_expanded = false;
};

// One painted row of a finding list.
struct FindingRow {
    IconGlyph icon;
    QColor iconColor;
    QString title;
    QString subtitle; // empty: none
    QColor subtitleColor;
    QList<std::pair<QString, QColor>> badges;
};

class FindingRowModel : public QAbstractListModel {
public:
    explicit FindingRowModel(QList<FindingRow> rows, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const FindingRow& row(int i) const { return m_rows[i]; }

private:
    QList<FindingRow> m_rows;
};

// The rows of a category: a list view over a model with a painting delegate (one widget for
// any number of logins), at most kVisibleRows high, scrolling beyond.
class FindingList : public QListView {
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kVisibleRows = 8;
    FindingList(QList<FindingRow> rows, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    const FindingRowModel& rows() const { return *m_model; }

private:
    FindingRowModel* m_model;
};

// A line of an icon and a text in one colour (a "nothing found" or "could not check" line).
QWidget* makeStatusLine(IconGlyph icon, QColor color, const QString& text, QWidget* parent,
                        const char* objectName);

} // namespace kelvory

#pragma once

// Values of the dynamic property "kelvoryRole" that the style sheet knows.
namespace kelvory::roles {

inline constexpr char kProperty[] = "kelvoryRole";

inline constexpr char kFilledButton[] = "filled";
inline constexpr char kOutlinedButton[] = "outlined";
inline constexpr char kTextButton[] = "text";
inline constexpr char kDestructiveButton[] = "destructive";
inline constexpr char kDestructiveOutlinedButton[] = "destructiveOutlined"; // outlined, in the error colour
inline constexpr char kMutedTextButton[] = "mutedText"; // a text button in secondary text colour
inline constexpr char kIconButton[] = "icon";
inline constexpr char kCard[] = "card";
inline constexpr char kChip[] = "chip";
// Shared widgets: an outlined chip of an icon and a label in the secondary text colour, or in the
// colour its dynamic property "tone" names ("accent", "error").
inline constexpr char kInfoChip[] = "infoChip";
// Tools: a checkable filter chip (filled with the secondary container while checked), and the box
// a generated value or a preview sits in.
inline constexpr char kToolChip[] = "toolChip";
inline constexpr char kValueBox[] = "valueBox";
inline constexpr char kNotice[] = "notice";                 // a panel of notes on a raised surface
inline constexpr char kFieldNotice[] = "fieldNotice";       // a smaller one among a form's fields
inline constexpr char kKeyCap[] = "keyCap";                 // a key of a keyboard shortcut
inline constexpr char kAccentTag[] = "accentTag";           // a small label on a primary tint
inline constexpr char kTokenBox[] = "tokenBox";             // a label holding a token to copy
inline constexpr char kAccentTokenBox[] = "accentTokenBox"; // the same on a primary tint
inline constexpr char kDivider[] = "divider";               // a 1 px line between panes or rows
inline constexpr char kErrorDivider[] = "errorDivider";     // the line above a danger zone
inline constexpr char kSnackBar[] = "snackBar";
// Account screens. The chip, the notice and the text take their colour from a "tone" property
// (kTone*), which the sheet knows for every tone; a glyph label takes the text's role as well.
inline constexpr char kAvatar[] = "avatar";             // a round glyph on the primary container
inline constexpr char kStatusChip[] = "statusChip";     // a rounded status label in its tone
inline constexpr char kTintedNotice[] = "tintedNotice"; // a panel on a faint tint of its tone
inline constexpr char kTonedText[] = "tonedText";       // a text in its tone
inline constexpr char kAccentFrame[] = "accentFrame";   // a box on a faint primary tint
inline constexpr char kTopDivider[] = "topDivider";     // a bar with a 1 px line above it
inline constexpr char kFaint[] = "faint";               // text in the colour of disabled text
inline constexpr char kTab[] = "tab";                   // a tab button, underlined when checked
// Import and export screens.
inline constexpr char kLogoBadge[] = "logoBadge";         // a provider's letter on a primary tint
inline constexpr char kFormatChip[] = "formatChip";       // a file format's name on the secondary container
inline constexpr char kPrimaryBanner[] = "primaryBanner"; // a panel on the primary container
inline constexpr char kTonalButton[] = "tonal";           // a round button on the secondary container
inline constexpr char kMuted[] = "muted";                 // secondary text colour
inline constexpr char kAccent[] = "accent";               // primary colour
inline constexpr char kError[] = "error";
inline constexpr char kHeadline[] = "headline";
inline constexpr char kTitle[] = "title";
inline constexpr char kSectionTitle[] = "sectionTitle";
// Vault mode chooser: the icon square of an option card, its glyph and its chevron; all of them
// go grey while the card is disabled.
inline constexpr char kOptionIconSquare[] = "optionIconSquare";
inline constexpr char kOptionIcon[] = "optionIcon";
inline constexpr char kOptionChevron[] = "optionChevron";
// Item views: a value drawn in the text colour, or in the error colour while its dynamic
// property "tone" is "error" (a one-time code running out).
inline constexpr char kCodeText[] = "codeText";
// Item views: a key's thin rounded outline.
inline constexpr char kKeyBox[] = "keyBox";
// Item editor: the outlined box of a picker field, and the chosen tile of a folder list.
inline constexpr char kPickerBox[] = "pickerBox";
inline constexpr char kSelectedTile[] = "selectedTile";
// Vault list: a strip above the list with its glyph and text in its tone on a faint tint of it,
// and the pending-changes strip (primary text on a tint of the primary container).
inline constexpr char kBanner[] = "banner";
inline constexpr char kPendingBanner[] = "pendingBanner";
// Health and statistics screens, each in its "tone": a count tile (on the low surface without a
// tone), a figure tile on a faint tint, a small bold chip, a card on a faint tint with an outline.
inline constexpr char kCountTile[] = "countTile";
inline constexpr char kStatTile[] = "statTile";
inline constexpr char kColorChip[] = "colorChip";
inline constexpr char kTintedCard[] = "tintedCard";

// The dynamic property that names a widget's tone, and its values. Buttons know only the error
// tone; the toned chips, notices, texts, tiles, cards and strips know them all.
inline constexpr char kToneProperty[] = "tone";
inline constexpr char kTonePrimary[] = "primary";
inline constexpr char kToneMuted[] = "muted"; // secondary text colour
inline constexpr char kToneError[] = "error";
inline constexpr char kToneTertiary[] = "tertiary";
inline constexpr char kToneOutline[] = "outline";
// Fixed marks, the same in both themes so that a kind of state keeps its colour.
inline constexpr char kToneGreen[] = "green";
inline constexpr char kToneBlue[] = "blue";
inline constexpr char kToneOrange[] = "orange";
inline constexpr char kToneBlueGrey[] = "blueGrey";
// The health and statistics screens' marks of a kind of finding or item.
inline constexpr char kToneTeal[] = "teal";
inline constexpr char kToneRed[] = "red";
inline constexpr char kToneAmber[] = "amber";
inline constexpr char kToneDeepOrange[] = "deepOrange";
inline constexpr char kTonePurple[] = "purple";
inline constexpr char kToneIndigo[] = "indigo";
inline constexpr char kToneDeepPurple[] = "deepPurple";
inline constexpr char kToneBrown[] = "brown";
inline constexpr char kToneGrey[] = "grey";

// A button property: "true" gives an action button the height and type of a plain one.
inline constexpr char kCompactProperty[] = "compact";

} // namespace kelvory::roles

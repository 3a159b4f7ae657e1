#pragma once

// Values of the dynamic property "kelvoryRole" that the style sheet knows.
namespace kelvory::roles {

inline constexpr char kProperty[] = "kelvoryRole";

inline constexpr char kFilledButton[] = "filled";
inline constexpr char kOutlinedButton[] = "outlined";
inline constexpr char kTextButton[] = "text";
inline constexpr char kDestructiveButton[] = "destructive";
inline constexpr char kIconButton[] = "icon";
inline constexpr char kCard[] = "card";
inline constexpr char kChip[] = "chip";
inline constexpr char kDivider[] = "divider"; // a 1 px line between panes or rows
inline constexpr char kSnackBar[] = "snackBar";
inline constexpr char kMuted[] = "muted";   // secondary text colour
inline constexpr char kAccent[] = "accent"; // primary colour
inline constexpr char kError[] = "error";
inline constexpr char kHeadline[] = "headline";
inline constexpr char kTitle[] = "title";
inline constexpr char kSectionTitle[] = "sectionTitle";

} // namespace kelvory::roles

#pragma once
// Object names of the printer settings window and of its controls (the control ids), by
// which the window's parts are found.

namespace kestrova::printer_settings_controls {

inline constexpr char kWindow[] = "KestrovaNativePrinterSettings";
inline constexpr char kPrinterList[] = "100";
inline constexpr char kNewPrinter[] = "101";
inline constexpr char kRemoveSelected[] = "102";
inline constexpr char kNameEdit[] = "103";
inline constexpr char kKeyEdit[] = "104";
inline constexpr char kCopiesEdit[] = "105";
inline constexpr char kConnectionBox[] = "106";
inline constexpr char kDestinationEdit[] = "107";
inline constexpr char kPortEdit[] = "108";
inline constexpr char kDestinationLabel[] = "109";
inline constexpr char kPortLabel[] = "110";
inline constexpr char kSaveButton[] = "111";
inline constexpr char kCloseButton[] = "112";
inline constexpr char kTestButton[] = "113";

}  // namespace kestrova::printer_settings_controls

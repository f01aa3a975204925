#pragma once
// The PIN prompt that guards closing the program and opening the printer settings.

#include <QString>

class QWidget;

namespace kestrova {

// Shows a small stay-on-top prompt owned by the main window and runs its own event loop
// until the prompt is answered or closed. True only when the typed text equals expected.
// The owner stays usable meanwhile, so prompts may stack; each returns on its own.
bool PromptForCode(const QString& title, const QString& prompt, const QString& expected);
// The same with an explicit owner (may be null).
bool PromptForCode(QWidget* owner, const QString& title, const QString& prompt, const QString& expected);

// At most this many characters of the input are compared.
inline constexpr int kMaxCodeLength = 127;

}  // namespace kestrova

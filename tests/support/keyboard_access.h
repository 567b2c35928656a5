// Keyboard and screen-reader access of a dialog, found by walking its widget
// tree: every button has a mnemonic, every label that names a field (its text
// ends with ':' or has a mnemonic) has a buddy that takes the focus, no
// mnemonic is used twice, and a control without text has an accessible name.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvik::testing {

// The mnemonic letter of a text ("&&" is a plain ampersand).
inline std::optional<QChar> mnemonic_of(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return std::nullopt;
}

// One line per fault; empty when the dialog is fine.
inline std::vector<std::string> keyboard_access_problems(const QWidget& root) {
  std::vector<std::string> problems;
  std::map<QChar, QString> letters;
  auto name = [](const QWidget* widget) {
    return (widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                           : widget->objectName())
        .toStdString();
  };
  auto claim = [&](const QWidget* widget, const QString& text) {
    const auto letter = mnemonic_of(text);
    if (!letter) {
      problems.push_back(name(widget) + ": no mnemonic in \"" + text.toStdString() + "\"");
      return;
    }
    const auto [known, added] = letters.emplace(*letter, QString::fromStdString(name(widget)));
    if (!added)
      problems.push_back(name(widget) + ": mnemonic '" + QString(*letter).toStdString() + "' also used by " +
                         known->second.toStdString());
  };
  for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
    if (button->text().isEmpty()) {
      if (button->accessibleName().isEmpty())
        problems.push_back(name(button) + ": no text, no accessible name");
      continue;
    }
    claim(button, button->text());
  }
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    const QString text = label->text().trimmed();
    if (text.isEmpty()) {
      if (!label->pixmap().isNull() && label->accessibleName().isEmpty())
        problems.push_back(name(label) + ": a picture without an accessible name");
      continue;
    }
    if (!text.endsWith(':') && !mnemonic_of(text)) continue;  // a text shown, not a field's name
    if (label->buddy() == nullptr) {
      problems.push_back(name(label) + ": \"" + text.toStdString() + "\" names no field (no buddy)");
    } else if (label->buddy()->focusPolicy() == Qt::NoFocus) {
      problems.push_back(name(label) + ": its buddy " + name(label->buddy()) + " cannot take the focus");
    }
    claim(label, text);
  }
  return problems;
}

}  // namespace talvik::testing

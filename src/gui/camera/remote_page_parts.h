// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the remote window's pages share: their gap, their file fields and
// labels, and the one-line status label.

#include <QLabel>
#include <QString>

#include "gui/toolkit/file_field.h"

namespace remote_pages {
inline constexpr int kGap = 4;

toolkit::FileField* MakeFileField(const QString& requesterTitle, const char* text, const QString& name,
                                  QWidget* parent);
// A label for a field; its mnemonic moves the focus there.
QLabel* MakeLabel(const QString& text, QWidget* buddy, QWidget* parent);

// The Video page's status: one line whatever its length. A long text is cut
// with an ellipsis instead of widening the window; the full text is in the
// tooltip, which the display sets with it.
class StatusLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace remote_pages

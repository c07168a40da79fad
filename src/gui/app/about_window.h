// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About window: the program's icon, name, version and credits, shown
// modally by mShowAbout.

#include <QWidget>

class QPushButton;

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    AboutWindow();
    // mShowAbout: opens the window and handles its input until the user
    // closes it ("Ok" or the close gadget); the other windows sleep
    // meanwhile. Returns 0 once it has been closed.
    uint32_t mShowAbout();

    // The About text with its style codes (centred, bold headings).
    static QString aboutText();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish();
    QPushButton* m_ok;
    bool m_done = false;
    class QEventLoop* m_loop = nullptr;
};

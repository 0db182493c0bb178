#pragma once
// The folder picker window. Its Edit1 holds the folder text that the capture command
// reads at the moment of each capture: after a choice in the tree, the chosen folder
// followed by one "/"; after typing, whatever was typed.
#include "platform/widgets/ShellTreeView.h"
#include "platform/widgets/XpControls.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QFrame* Bevel1;
    TShellTreeView* ShellTreeView1;
    QLabel* Label1;
    QLineEdit* Edit1;
    TxpButton* xpButton1;
    TxpButton* xpButton2;

    void FormCreate(QObject* Sender);
    void ShellTreeView1Change(QObject* Sender, TTreeNode* Node);
    void xpButton1Click(QObject* Sender);
    void xpButton2Click(QObject* Sender);

    void setVisible(bool visible) override;

private:
    bool m_shownBefore = false;
};

extern TForm2* Form2;

#pragma once
// The folder picker window. Its Edit1 holds the folder text that the capture command
// reads at the moment of each capture.
#include <QLineEdit>
#include <QWidget>

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    QLineEdit* Edit1;
};

extern TForm2* Form2;

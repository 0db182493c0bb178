#include "app/Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window), Edit1(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Select a folder"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
}

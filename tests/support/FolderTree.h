#pragma once
// Finding a node of the folder tree the way a user reads it: by display names.
#include "platform/widgets/ShellTreeView.h"

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QStringList>

namespace testing_support {

// The node reached from the root by following display names ("Desktop", "Home", ...);
// invalid as soon as a name is not found, so a missing node never stands in for another.
inline QModelIndex nodeAt(const TShellTreeView& tree, const QStringList& route) {
    const QAbstractItemModel* model = tree.model();
    QModelIndex node;
    for (const QString& name : route) {
        QModelIndex next;
        for (int row = 0; row < model->rowCount(node) && !next.isValid(); ++row)
            if (model->index(row, 0, node).data().toString() == name)
                next = model->index(row, 0, node);
        if (!next.isValid())
            return {};
        node = next;
    }
    return node;
}

} // namespace testing_support

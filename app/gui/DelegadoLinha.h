#pragma once

#include <QStyledItemDelegate>

// Draws list items as usual but gives each the same fixed height.
class DelegadoLinha : public QStyledItemDelegate {
    Q_OBJECT
public:
    DelegadoLinha(int altura, QObject* pai = nullptr);
    QSize sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;

private:
    int altura_;
};

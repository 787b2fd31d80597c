/*
 * Keeps the width the base delegate computes for an item and replaces only the height.
 */
#include "app/gui/DelegadoLinha.h"

DelegadoLinha::DelegadoLinha(int altura, QObject* pai) : QStyledItemDelegate(pai), altura_(altura) {}

QSize DelegadoLinha::sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const
{
    return QSize(QStyledItemDelegate::sizeHint(opcao, indice).width(), altura_);
}

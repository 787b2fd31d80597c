/*
 * Defines the shared run state and pads numbers to a mask.
 */
#include "app/core/dados/geral.h"

namespace dados {

QString LocalSistema;
std::unique_ptr<dados::ConexaoPg> Conexao;

QString CompletaMascara(qint64 numero, const QString& mascara)
{
    const QString texto = QString::number(numero);
    const qsizetype k = mascara.size() - texto.size();
    // With 42 and "00000", k is 3, giving "00042"; a longer number stays uncut.
    return k > 0 ? mascara.left(k) + texto : texto;
}

} // namespace dados

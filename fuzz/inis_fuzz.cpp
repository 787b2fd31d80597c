// libFuzzer harness for the settings file: the input is the file's bytes. Each run loads them, reads and
// lists what it finds, makes one change chosen from the input, saves, reloads and checks what must survive.
#include "common/Inis.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

using namespace Qt::StringLiterals;

const QString sentinela = u"\u0001ausente\u0001"_s;
constexpr int limiteDeItens = 40;

void exige(bool condicao, const char* oQue)
{
    if (condicao)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", oQue);
    std::abort();
}

const QString& caminho()
{
    // tmpfs keeps the many small saves cheap.
    static QTemporaryDir pasta(QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/inis-fuzz-XXXXXX"_s : QString());
    static const QString arquivo = pasta.filePath(u"fuzz.ini"_s);
    return arquivo;
}

void grava(const QByteArray& dados)
{
    QFile f(caminho());
    exige(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "fixture written");
    f.write(dados);
}

QByteArray conteudo()
{
    QFile f(caminho());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool comMarca(const QByteArray& dados)
{
    return dados.startsWith("\xEF\xBB\xBF") || dados.startsWith("\xFF\xFE") || dados.startsWith("\xFE\xFF");
}

quint64 espalha(const uint8_t* dados, size_t tamanho)
{
    quint64 h = 1469598103934665603ULL;
    for (size_t i = 0; i < tamanho; ++i)
        h = (h ^ dados[i]) * 1099511628211ULL;
    return h;
}

using Chave = std::pair<QString, QString>;

// Every key that the listings show, with the value a read gives for it.
std::map<Chave, QString> retrato(const TIni& ini, QStringList& secoes)
{
    std::map<Chave, QString> valores;
    ini.ReadSections(secoes);
    for (const QString& secao : secoes.mid(0, limiteDeItens)) {
        QStringList chaves;
        ini.ReadSection(secao, chaves, false);
        QStringList linhas;
        ini.ReadSection(secao, linhas, true, u"ecUpperCase"_s);
        exige(linhas.size() >= chaves.size(), "a key is also a line");
        for (const QString& chave : chaves.mid(0, limiteDeItens)) {
            const QString valor = ini.ReadString(secao, chave, sentinela);
            exige(valor != sentinela, "a listed key is found");
            valores.emplace(Chave{secao, chave}, valor);
            exige(ini.ReadBool(secao, chave, false) == (valor == u"1"_s), "ReadBool agrees with ReadString");
            try {
                const qint32 n = ini.ReadInteger(secao, chave, 12345);
                if (valor.isEmpty())
                    exige(n == 0, "an empty value reads as 0");
            } catch (const EConvertError& e) {
                exige(!valor.isEmpty() && e.mensagem().contains(valor), "conversion error names the value");
            }
        }
    }
    return valores;
}

// A value made of the input's bytes that a save and reload must give back as it was: no line breaks, no NUL,
// only characters that every encoding holds, and no "]" at the end that could make its line a header.
QString valorDe(const uint8_t* dados, size_t tamanho, quint64 h)
{
    QString valor = u"v"_s;
    const size_t inicio = tamanho ? (h >> 8) % tamanho : 0;
    for (size_t i = inicio; i < tamanho && valor.size() < 24; ++i) {
        const uint8_t b = dados[i];
        if (b >= 0x20 && b < 0x7F)
            valor += QChar(char16_t(b));
        else if (b & 1)
            valor += u'ç';
        else
            valor += u'€';
    }
    if (valor.endsWith(u']'))
        valor += u'.';
    return valor;
}

bool nomeSeguro(const QString& nome)
{
    return !nome.isEmpty() && !nome.contains(u'=') && !nome.contains(u'$') && !nome.startsWith(u'[') && !nome.startsWith(u';')
        && nome.size() < 900;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho)
{
    TIni::defineEsperaEntreTentativas(0);
    const QByteArray original(reinterpret_cast<const char*>(dados), qsizetype(tamanho));
    const quint64 h = espalha(dados, tamanho);
    grava(original);

    QStringList secoes;
    std::map<Chave, QString> antes;
    {
        const TIni ini(caminho());
        antes = retrato(ini, secoes);
    }
    exige(conteudo() == original, "reads alone leave the file as it was");

    // One change, chosen by the input.
    const int operacao = int(h % 4);
    QString secao = u"fz"_s + QString::number((h >> 4) % 3);
    if ((h & 0x40) && !secoes.isEmpty() && nomeSeguro(secoes.at(int((h >> 16) % quint64(secoes.size())))))
        secao = secoes.at(int((h >> 16) % quint64(secoes.size())));
    QString chave = u"k"_s + QString::number((h >> 24) % 5);
    if (h & 0x80) {
        for (const auto& [par, valor] : antes)
            if (par.first == secao && nomeSeguro(par.second) && !par.second.startsWith(u' '))
                chave = par.second;
    }
    const QString valor = valorDe(dados, tamanho, h);
    const bool comDolar = std::any_of(secoes.cbegin(), secoes.cend(), [](const QString& s) { return s.contains(u'$'); });

    auto aplica = [&](TIni& ini) {
        switch (operacao) {
        case 2:
            ini.EraseSection(secao);
            break;
        case 3:
            ini.RenameSection(secao, u"fzR"_s);
            break;
        default:
            ini.WriteString(secao, chave, valor);
            break;
        }
    };
    {
        TIni ini(caminho());
        aplica(ini);
    }
    const QByteArray salvo = conteudo();
    // A Windows-1252 file whose first line starts with the bytes of a mark is read back as another encoding.
    if (!comMarca(original) && comMarca(salvo))
        return 0;

    QStringList secoesDepois;
    std::map<Chave, QString> depois;
    {
        TIni ini(caminho());
        depois = retrato(ini, secoesDepois);
        if (operacao < 2)
            exige(ini.ReadString(secao, chave, sentinela) == valor, "a written value reads back after a save");
        if (salvo != original && !comDolar && operacao >= 2 && secao != u"fzR"_s)
            exige(!secoesDepois.contains(secao), "an erased or renamed section is gone");
        for (const auto& [par, valorAntes] : antes) {
            if (operacao >= 2 || QString(par.first + u'$' + par.second).compare(secao + u'$' + chave, Qt::CaseInsensitive) == 0)
                continue;
            exige(ini.ReadString(par.first, par.second, sentinela) == valorAntes, "other keys survive a save");
        }
    }

    // Once written, the file is in the form the object writes: the same change again gives the same bytes.
    if (salvo != original) {
        {
            TIni ini(caminho());
            aplica(ini);
        }
        exige(conteudo() == salvo, "a saved file is a fixed point");
    }
    return 0;
}

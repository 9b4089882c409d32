// The application object, fonts, icons, message texts and file dialogs.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFont>

#include "ui/qt/uiqt.h"

QString UiText(const char* utf8) { return QString::fromUtf8(utf8 ? utf8 : ""); }

QIcon UiLoadIcon(int id) {
    QIcon icon;
    for (int size : {16, 32}) {
        QString path = QStringLiteral(":/icons/%1-%2.xpm").arg(id).arg(size);
        if (QFile::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

void UiInitFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    // The dialogs ask for a Japanese proportional gothic; use what this system has.
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QString::fromUtf8("IPA Pゴシック"),
                                QStringLiteral("VL PGothic"), QStringLiteral("Noto Sans CJK JP"),
                                QStringLiteral("DejaVu Sans")});
}

int CWinApp::Run(int argc, char** argv) {
    QApplication app(argc, argv);
    UiInitFonts();
    InitInstance();
    return 0;
}

int CFileDialog::DoModal() {
    QFileDialog dialog(QApplication::activeModalWidget(), UiText(m_strTitle.c_str()), QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(m_bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // AnyFile for open dialogs too: a typed name of a missing file is a choice.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!m_bOpen && !(m_nFlags & OFN_OVERWRITEPROMPT)) dialog.setOption(QFileDialog::DontConfirmOverwrite);

    // "label|pattern|label|pattern||": each entry shows its label. Qt reads the
    // pattern from the last parentheses and hides them; "*.*" means every file.
    QStringList parts = UiText(m_strFilter.c_str()).split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size() && !parts[i].isEmpty(); i += 2) {
        QString pattern = parts[i + 1] == QLatin1String("*.*") ? QStringLiteral("*") : parts[i + 1];
        filters << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    m_strPath = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    return IDOK;
}

// The application object and the file dialog.
#include "ui/backend.h"

// InitInstance runs as the body of UiRunApplication, so the toolkit's application object exists
// around it; its result is dropped and the exit code is 0.
int CWinApp::Run(int argc, char** argv) {
    UiRunApplication(argc, argv, m_pszDesktopId ? m_pszDesktopId : "", [this] { InitInstance(); });
    return 0;
}

CFileDialog::CFileDialog(bool openFileDialog, const char* filter, const char* title, unsigned flags)
    : m_bOpen(openFileDialog),
      m_strFilter(filter ? filter : ""),
      m_strTitle(title ? title : ""),
      m_nFlags(flags) {}

int CFileDialog::DoModal() {
    // "label|pattern|label|pattern||": the pairs up to the first empty label.
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t bar = m_strFilter.find('|', start);
        // For the last part bar is npos, so the count exceeds what is left and substr takes the
        // rest.
        parts.push_back(m_strFilter.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<UiFileFilter> filters;
    // "A|*.a||" splits into "A", "*.a", "", "" and gives one pair; a label without a pattern is
    // dropped.
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2)
        filters.push_back({parts[i], parts[i + 1]});

    const bool overwritePrompt = !m_bOpen && (m_nFlags & OFN_OVERWRITEPROMPT);
    std::string path;
    // A cancel leaves m_strPath as it was.
    if (!UiFileDialog(m_bOpen, m_strTitle, filters, overwritePrompt, path)) return IDCANCEL;
    m_strPath = path;
    return IDOK;
}

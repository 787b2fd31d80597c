#pragma once

// Installs Qt's own translations (standard buttons, dialogs, context menus) for the user's language, falling back to
// Brazilian Portuguese, so that "Cancel" reads "Cancelar". Returns false when none could be loaded.
bool InstalaTraducoesQt();

// The program icon, drawn once at start-up rather than shipped as an image
// file: a dark square with a white sieve grid and the letter P. Cost: a few
// small pixmaps painted on first use.
#pragma once
#include <QIcon>

namespace parvex::ui {

const QIcon& ProgramIcon();

}  // namespace parvex::ui

// Resource and control identifiers shared by the resource script and the code.
// Several identifiers are computed (base + weekday, base + day, base + 10 * quotation),
// so these numbers are a contract between code and data: change them only together
// with the resources they name.
#ifndef MORVAINE_RESOURCE_H
#define MORVAINE_RESOURCE_H

// Identifier bases from which code computes resource identifiers.
#define IDI_WEEKDAY_BASE 200   // weekday icons 200-206, Sunday to Saturday
#define IDI_MONTH_BASE   301   // month icons 301-312, January to December
#define IDI_DAY_BASE     400   // day icons 401-431; 400 itself is not a resource
#define IDS_QUOTE_BASE   60000 // quotation k: strings 60000 + 10k + 0, 1, 2

// Resources named directly.
#define IDD_CONTROL      103   // the control dialog template
#define IDI_APP          111   // application icon; the first icon group, so the exe's own
#define IDI_BLANK        432   // fully transparent spacer icon

// Controls of the control dialog.
#define IDC_REGROUP      3     // "Regroup" push button
#define IDC_OK_BUTTON    1019  // "Ok" push button (hides the dialog)
#define IDC_ADD_BLANK    1020  // "Add BLANK to left of date" check box

// "Exit" is the dialog's cancel button and carries Windows' own IDCANCEL. Code that
// includes windows.h gets the same value from there; the guard keeps this header
// usable without it (native tests, a bare resource compile).
#ifndef IDCANCEL
#define IDCANCEL         2
#endif

#endif

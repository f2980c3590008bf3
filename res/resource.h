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

#endif

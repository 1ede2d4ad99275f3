/* The identifiers of the program's resources, shared by the backend and tolvex.rc (which the
   resource compiler reads: plain defines only). */
#pragma once

/* The notification-area icons: the coloured globe while the server runs, the grey one while it
   is stopped. */
#define TOLVEX_ICON_RUNNING 6339
#define TOLVEX_ICON_STOPPED 6559

/* The program's own globe in every size the system shows (16 to 256): the file's icon, the
   window's and the taskbar's. The lowest identifier, so that Explorer takes it for the file. */
#define TOLVEX_ICON_PROGRAM 1

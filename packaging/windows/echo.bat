@echo off
rem The sample batch page: shows its argument (the query) as the server hands it over, between
rem double quotes when it holds a character cmd would act on, so that %%1 below stays quoted
rem whatever the query holds. After ^<plaintext^> a browser shows everything as text: no query
rem can bring markup or a script into the page.
echo ^<html^>^<body^>^<p^>Argument:^</p^>^<plaintext^>
echo.%1

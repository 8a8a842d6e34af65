<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>vivev-gui</name>
    <message>
        <source>Increase the CD-ROM size by %1 MiB</source>
        <translation>Увеличить размер CD-ROM на %1 МиБ</translation>
    </message>
    <message>
        <source>Decrease the CD-ROM size by %1 MiB</source>
        <translation>Уменьшить размер CD-ROM на %1 МиБ</translation>
    </message>
    <message>
        <source>Tessora Vivev utility: the desktop window for Tessora Vivev tokens
Usage: vivev-gui [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  --version                   Display program version information and exit

The toolkit&apos;s own options (-platform, -style, ...) are accepted too. Only one window runs at a
time: a second start brings the first window forward.
</source>
        <translation>Утилита Tessora Vivev: оконная программа для токенов Tessora Vivev
Использование: vivev-gui [ПАРАМЕТРЫ]

Параметры:
  -h,--help                   показать эту справку и выйти
  --version                   показать версию программы и выйти

Принимаются и собственные параметры библиотеки интерфейса (-platform, -style, ...). Одновременно
работает только одно окно: повторный запуск выводит первое окно на передний план.
</translation>
    </message>
</context>
</TS>

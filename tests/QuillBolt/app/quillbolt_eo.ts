<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="eo">
<context>
    <name>QuillBolt</name>
    <message>
        <source>Quit QuillBolt</source>
        <translation>Ĉesigi QuillBolt</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Ĝenerala</translation>
    </message>
</context>
</TS>

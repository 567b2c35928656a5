<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutBox</name>
    <message>
        <source>About Dunmere</source>
        <translation>Über Dunmere</translation>
    </message>
    <message>
        <source>Dunmere Version 1.0</source>
        <translation>Dunmere Version 1.0</translation>
    </message>
</context>
<context>
    <name>ConnectDialog</name>
    <message>
        <source>Connect to ...</source>
        <translation>Verbinden mit ...</translation>
    </message>
    <message>
        <source>IP &amp;Address:</source>
        <translation>IP-&amp;Adresse:</translation>
    </message>
    <message>
        <source>&amp;Port Number:</source>
        <translation>&amp;Portnummer:</translation>
    </message>
</context>
<context>
    <name>Dunmere</name>
    <message>
        <source>Custom ...</source>
        <translation>Anpassen ...</translation>
    </message>
    <message>
        <source>The port %d is currently used by another application.</source>
        <translation>Der Port %d wird gerade von einer anderen Anwendung benutzt.</translation>
    </message>
    <message>
        <source>Talvik Dunmere</source>
        <translation>Talvik Dunmere</translation>
    </message>
    <message>
        <source>Network failed.  Please check the TCP/IP connection.</source>
        <translation>Netzwerkfehler.  Bitte prüfen Sie die TCP/IP-Verbindung.</translation>
    </message>
    <message>
        <source>The message already exists in the preset Message List.</source>
        <translation>Diese Nachricht steht bereits in der Liste der vorgefertigten Nachrichten.</translation>
    </message>
    <message>
        <source>The destination server is not responding.  Data can&apos;t be sent.</source>
        <translation>Der Empfänger antwortet nicht.  Die Daten können nicht gesendet werden.</translation>
    </message>
    <message>
        <source>Insufficient memory.  Please close some applications and try again.</source>
        <translation>Nicht genügend Speicher.  Bitte schließen Sie einige Anwendungen und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>There is no message selected or entered in the Message box.</source>
        <translation>Im Nachrichtenfeld ist keine Nachricht ausgewählt oder eingegeben.</translation>
    </message>
    <message>
        <source>When running the Dunmere, please enter a new port number.
Port Number:</source>
        <translation>Bitte geben Sie für Dunmere eine neue Portnummer ein.
Portnummer:</translation>
    </message>
    <message>
        <source>(0 ... 65535)</source>
        <translation>(0 ... 65535)</translation>
    </message>
    <message>
        <source>Note that all users of Talvik Dunmere must share a common port number.</source>
        <translation>Beachten Sie, dass alle Benutzer von Talvik Dunmere dieselbe Portnummer verwenden müssen.</translation>
    </message>
    <message>
        <source>Please enter an integer.</source>
        <translation>Bitte geben Sie eine ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein.</translation>
    </message>
</context>
<context>
    <name>MessageWindow</name>
    <message>
        <source>Talvik Dunmere</source>
        <translation>Talvik Dunmere</translation>
    </message>
    <message>
        <source>Message Information</source>
        <translation>Nachricht</translation>
    </message>
    <message>
        <source>Message to Reply</source>
        <translation>Antwort</translation>
    </message>
    <message>
        <source>&amp;From:</source>
        <translation>&amp;Von:</translation>
    </message>
    <message>
        <source>&amp;Time:</source>
        <translation>&amp;Zeit:</translation>
    </message>
    <message>
        <source>&amp;Message:</source>
        <translation>&amp;Nachricht:</translation>
    </message>
    <message>
        <source>&amp;Select:</source>
        <translation>&amp;Auswahl:</translation>
    </message>
    <message>
        <source>Messa&amp;ge:</source>
        <translation>Nachr&amp;icht:</translation>
    </message>
    <message>
        <source>&amp;Reply</source>
        <translation>Ant&amp;worten</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>PresetDialog</name>
    <message>
        <source>Custom preset messages ...</source>
        <translation>Vorgefertigte Nachrichten anpassen ...</translation>
    </message>
    <message>
        <source>&amp;Preset messages:</source>
        <translation>&amp;Vorgefertigte Nachrichten:</translation>
    </message>
    <message>
        <source>&amp;Add</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
</context>
<context>
    <name>QDialog</name>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>Abb&amp;rechen</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nein</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
</context>
</TS>

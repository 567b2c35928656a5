<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutBox</name>
    <message>
        <source>About Orvella</source>
        <translation>Über Orvella</translation>
    </message>
    <message>
        <source>Orvella Version 1.091</source>
        <translation>Orvella Version 1.091</translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Talvik Orvella Scanner Sharing Utility</source>
        <translation>Talvik Orvella – Scanner gemeinsam nutzen</translation>
    </message>
    <message>
        <source>Scanners: </source>
        <translation>Scanner: </translation>
    </message>
    <message>
        <source>Sharing...</source>
        <translation>Freigabe...</translation>
    </message>
    <message>
        <source>Set as Default</source>
        <translation>Als Standard festlegen</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Scanner Information:</source>
        <translation>Scannerinformationen:</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Model Name:
Physical Resolution:
Max. Scanning Area:
Accessory:</source>
        <translation>Modell:
Optische Auflösung:
Max. Scanbereich:
Zubehör:</translation>
    </message>
    <message>
        <source>Send Message:</source>
        <translation>Nachricht senden:</translation>
    </message>
    <message>
        <source>Message:</source>
        <translation>Nachricht:</translation>
    </message>
    <message>
        <source>Custom...</source>
        <translation>Anpassen...</translation>
    </message>
    <message>
        <source>Destination: </source>
        <translation>Empfänger: </translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Mi&amp;nimize</source>
        <translation>Mi&amp;nimieren</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>Orvella</name>
    <message>
        <source>&amp;About Orvella...</source>
        <translation>Ü&amp;ber Orvella...</translation>
    </message>
    <message>
        <source>Talvik Orvella Scanner Sharing Utility</source>
        <translation>Talvik Orvella – Scanner gemeinsam nutzen</translation>
    </message>
    <message>
        <source>Scanner Information:</source>
        <translation>Scannerinformationen:</translation>
    </message>
    <message>
        <source>Ready for use.</source>
        <translation>Bereit.</translation>
    </message>
    <message>
        <source>The scanner is currently being used by</source>
        <translation>Der Scanner wird gerade benutzt von</translation>
    </message>
    <message>
        <source>Password Protected.</source>
        <translation>Kennwortgeschützt.</translation>
    </message>
    <message>
        <source>Transparency Media Adapter</source>
        <translation>Durchlichtaufsatz</translation>
    </message>
    <message>
        <source>Automatic Document Feeder</source>
        <translation>Automatischer Vorlageneinzug</translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation>Falsches Kennwort.</translation>
    </message>
    <message>
        <source>The scanner is used. You cannot unshare it.</source>
        <translation>Der Scanner wird benutzt. Sie können die Freigabe nicht aufheben.</translation>
    </message>
    <message>
        <source>Password does not match. Please enter the correct password.</source>
        <translation>Die Kennwörter stimmen nicht überein. Bitte geben Sie das richtige Kennwort ein.</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keines</translation>
    </message>
    <message>
        <source>TCP Scanner Manager (TBrovik32.DLL) is missing.</source>
        <translation>Die TCP-Scannerverwaltung (TBrovik32.DLL) fehlt.</translation>
    </message>
    <message>
        <source>Dunmere (Dunmere.exe) is missing.</source>
        <translation>Dunmere (Dunmere.exe) fehlt.</translation>
    </message>
    <message>
        <source>Talvik Orvella is already running!</source>
        <translation>Talvik Orvella läuft bereits!</translation>
    </message>
    <message>
        <source>The Message box is empty.</source>
        <translation>Das Nachrichtenfeld ist leer.</translation>
    </message>
    <message>
        <source>The scanner is currently being used by %s. 
Please try again later.</source>
        <translation>Der Scanner wird gerade von %s benutzt. 
Bitte versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>The Destination entry is empty.</source>
        <translation>Das Feld „Empfänger“ ist leer.</translation>
    </message>
    <message>
        <source>Orvella - Share My Scanner</source>
        <translation>Orvella – Meinen Scanner freigeben</translation>
    </message>
    <message>
        <source>Orvella - Enter the Password</source>
        <translation>Orvella – Kennwort eingeben</translation>
    </message>
    <message>
        <source>Orvella - Customize Preset Message</source>
        <translation>Orvella – Vorgefertigte Nachrichten anpassen</translation>
    </message>
    <message>
        <source>another user</source>
        <translation>einem anderen Benutzer</translation>
    </message>
</context>
<context>
    <name>PasswordDialog</name>
    <message>
        <source>Orvella - Enter the Password</source>
        <translation>Orvella – Kennwort eingeben</translation>
    </message>
    <message>
        <source>You must enter password to use the scanner:</source>
        <translation>Geben Sie das Kennwort ein, um den Scanner zu benutzen:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Kennwort:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>PresetDialog</name>
    <message>
        <source>Orvella - Customize Preset Message</source>
        <translation>Orvella – Vorgefertigte Nachrichten anpassen</translation>
    </message>
    <message>
        <source>Preset Messages: </source>
        <translation>Vorgefertigte Nachrichten: </translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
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
<context>
    <name>SearchingDialog</name>
    <message>
        <source>Searching scanners on the LAN...</source>
        <translation>Scanner im lokalen Netz werden gesucht...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>SharingDialog</name>
    <message>
        <source>Orvella - Share My Scanner</source>
        <translation>Orvella – Meinen Scanner freigeben</translation>
    </message>
    <message>
        <source>Set password to allow others to share my scanner:</source>
        <translation>Kennwort festlegen, mit dem andere meinen Scanner benutzen dürfen:</translation>
    </message>
    <message>
        <source>Not Shared</source>
        <translation>Nicht freigegeben</translation>
    </message>
    <message>
        <source>Shared:</source>
        <translation>Freigegeben:</translation>
    </message>
    <message>
        <source>No password required.</source>
        <translation>Kein Kennwort erforderlich.</translation>
    </message>
    <message>
        <source>Password required.</source>
        <translation>Kennwort erforderlich.</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Kennwort:</translation>
    </message>
    <message>
        <source>Confirm Password:</source>
        <translation>Kennwort bestätigen:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>

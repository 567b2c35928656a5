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
    <message>
        <source>Orvella program icon</source>
        <translation>Programmsymbol von Orvella</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Talvik Orvella Scanner Sharing Utility</source>
        <translation>Talvik Orvella – Scanner gemeinsam nutzen</translation>
    </message>
    <message>
        <source>Scanner Information:</source>
        <translation>Scannerinformationen:</translation>
    </message>
    <message>
        <source>Send Message:</source>
        <translation>Nachricht senden:</translation>
    </message>
    <message>
        <source>Mi&amp;nimize</source>
        <translation>Mi&amp;nimieren</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Sc&amp;anners:</source>
        <translation>Sc&amp;anner:</translation>
    </message>
    <message>
        <source>&amp;Sharing...</source>
        <translation>&amp;Freigabe...</translation>
    </message>
    <message>
        <source>Set as &amp;Default</source>
        <translation>Als &amp;Standard festlegen</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>A&amp;ktualisieren</translation>
    </message>
    <message>
        <source>S&amp;tatus:</source>
        <translation>S&amp;tatus:</translation>
    </message>
    <message>
        <source>&amp;Notify me when free</source>
        <translation>&amp;Benachrichtigen, wenn frei</translation>
    </message>
    <message>
        <source>M&amp;odel Name:
Physical Resolution:
Max. Scanning Area:
Accessory:</source>
        <translation>M&amp;odell:
Optische Auflösung:
Max. Scanbereich:
Zubehör:</translation>
    </message>
    <message>
        <source>&amp;Message:</source>
        <translation>&amp;Nachricht:</translation>
    </message>
    <message>
        <source>C&amp;ustom...</source>
        <translation>An&amp;passen...</translation>
    </message>
    <message>
        <source>Dest&amp;ination:</source>
        <translation>&amp;Empfänger:</translation>
    </message>
    <message>
        <source>S&amp;end</source>
        <translation>Sen&amp;den</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>The search was cancelled.

Click Refresh to search again.</source>
        <translation>Die Suche wurde abgebrochen.

Klicken Sie auf „Aktualisieren“, um erneut zu suchen.</translation>
    </message>
    <message>
        <source>No shared scanner was found.

Scanners are shared by PCs that run the sharing server Hallbeck. It answers this search on UDP port %1 and serves its scanner on TCP port %2. Check that Hallbeck runs on the sharing PC and that no firewall blocks these ports, then click Refresh.</source>
        <translation>Es wurde kein freigegebener Scanner gefunden.

Scanner werden von PCs freigegeben, auf denen der Freigabeserver Hallbeck läuft. Er beantwortet diese Suche auf UDP-Port %1 und stellt seinen Scanner auf TCP-Port %2 bereit. Prüfen Sie, ob Hallbeck auf dem freigebenden PC läuft und keine Firewall diese Ports sperrt, und klicken Sie dann auf „Aktualisieren“.</translation>
    </message>
    <message>
        <source>default scanner</source>
        <translation>Standardscanner</translation>
    </message>
    <message>
        <source>password required</source>
        <translation>Kennwort erforderlich</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>benutzt von %1</translation>
    </message>
    <message>
        <source>Default scanner.</source>
        <translation>Standardscanner.</translation>
    </message>
    <message>
        <source>Password required.</source>
        <translation>Kennwort erforderlich.</translation>
    </message>
    <message>
        <source>You will be notified when it is free.</source>
        <translation>Sie werden benachrichtigt, sobald er frei ist.</translation>
    </message>
    <message>
        <source>No web browser could open the help. Open this file with a browser:
%1</source>
        <translation>Kein Webbrowser konnte die Hilfe öffnen. Öffnen Sie diese Datei mit einem Browser:
%1</translation>
    </message>
    <message>
        <source>Scanner free: %1</source>
        <translation>Scanner frei: %1</translation>
    </message>
    <message>
        <source>The scanner %1 is no longer in use and is ready for you.</source>
        <translation>Der Scanner %1 wird nicht mehr benutzt und steht für Sie bereit.</translation>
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
    <message>
        <source>The password could not be checked: the scanner&apos;s computer did not answer. Please try again later.</source>
        <translation>Das Kennwort konnte nicht geprüft werden: Der Computer des Scanners hat nicht geantwortet. Bitte versuchen Sie es später erneut.</translation>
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
        <source>&amp;Password:</source>
        <translation>&amp;Kennwort:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
</context>
<context>
    <name>PresetDialog</name>
    <message>
        <source>Orvella - Customize Preset Message</source>
        <translation>Orvella – Vorgefertigte Nachrichten anpassen</translation>
    </message>
    <message>
        <source>&amp;Preset Messages:</source>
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
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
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
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Searching animation</source>
        <translation>Suchanimation</translation>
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
        <source>&amp;Not Shared</source>
        <translation>&amp;Nicht freigegeben</translation>
    </message>
    <message>
        <source>&amp;Shared:</source>
        <translation>&amp;Freigegeben:</translation>
    </message>
    <message>
        <source>No passwo&amp;rd required.</source>
        <translation>&amp;Kein Kennwort erforderlich.</translation>
    </message>
    <message>
        <source>&amp;Password required.</source>
        <translation>Kennwort &amp;erforderlich.</translation>
    </message>
    <message>
        <source>P&amp;assword:</source>
        <translation>Kenn&amp;wort:</translation>
    </message>
    <message>
        <source>Con&amp;firm Password:</source>
        <translation>Kennwort &amp;bestätigen:</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
</context>
</TS>

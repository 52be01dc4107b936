-- Columns of the menu, access and print tables that the administration
-- operations read and write: page categories and web flags, the active flag
-- and stamp of an access row, and the listed columns of a document print
-- form, whose template is split over blobno rows.
alter table vxpages add column category varchar(100), add column intview varchar(30),
  add column webenable varchar(1), add column websubtype varchar(30);

alter table vxuseraccess add column actflag varchar(1), add column updatedon varchar(30);

alter table prints drop constraint prints_pkey;
alter table prints add column caption varchar(250), add column sname varchar(250),
  add column printdoctype varchar(30), add column blobno integer not null default 1;
alter table prints add primary key (name, blobno);

-- Internal messages (one row per recipient, and the rows both parties have
-- deleted), the users' profile documents and images over blobno rows, and
-- the user who last changed the application properties.
create table vxmessage (
  msgid numeric(16) primary key, groupid numeric(16), fromwhom varchar(100),
  towhom varchar(100), towhoms varchar(2000), message text, upddatetime timestamp,
  fromstatus integer, tostatus integer, readstatus integer);

create table vxmessage_archive (
  msgid numeric(16), groupid numeric(16), fromwhom varchar(100), towhom varchar(100),
  towhoms varchar(2000), message text, upddatetime timestamp, fromstatus integer,
  tostatus integer, readstatus integer);

create table vxuserprofile (
  username varchar(100) not null, blobno integer not null default 1, userprofile text,
  primary key (username, blobno));

create table vxuserprofileimage (
  username varchar(100) not null, blobno integer not null default 1, userimage bytea,
  primary key (username, blobno));

alter table vxprops add column updusername varchar(100);
